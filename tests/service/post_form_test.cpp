#include "service/post_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/error.h"
#include "loopback_servers.h"
#include "service/reply_reading.h"
#include "service/service_exchange.h"

namespace tessellor::service {
namespace {

using test::LoopbackServers;
using ::testing::HasSubstr;

class PostFormTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { servers = std::make_unique<LoopbackServers>(); }
    static void TearDownTestSuite() { servers.reset(); }

    static std::string postTrusted(const std::string& url, const std::vector<std::string>& fields,
                                   int timeoutMs = 10000) {
        PostOptions options;
        options.connectTimeoutMs = timeoutMs;
        options.responseTimeoutMs = timeoutMs;
        options.caFile = servers->caFile();
        return postFormWithOptions(url, fields, options);
    }

    // The echo's reply as "name:value" lines.
    static std::string echoed(const std::string& reply, const std::string& name) {
        for (const std::string& line : splitReplyLines(reply)) {
            if (line.rfind(name + ":", 0) == 0)
                return line.substr(name.size() + 1);
        }
        return "<missing>";
    }

    static inline std::unique_ptr<LoopbackServers> servers;
};

std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const base::Error& error) {
        return error.what();
    }
    return "<no failure>";
}

TEST_F(PostFormTest, SendsTheEncodedFieldsInOrder) {
    const std::vector<std::string> fields = {"cmd=check", "appname=Quorbel - Tessellor",
                                             "text=a=b&c", "guid=", "os=Debian \xC3\xA7"};
    const std::string expected =
        "cmd=check&appname=Quorbel+-+Tessellor&text=a%3Db%26c&guid=&os=Debian+%C3%A7";
    for (const std::string& url : {servers->http("/echo"), servers->https("/echo")}) {
        SCOPED_TRACE(url);
        const std::string reply = postTrusted(url, fields);
        EXPECT_EQ(echoed(reply, "method"), "POST");
        EXPECT_EQ(echoed(reply, "content-type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(echoed(reply, "expect"), "-");
        EXPECT_EQ(echoed(reply, "body"), expected);
    }
}

TEST_F(PostFormTest, TheSchemeChoosesTheTransport) {
    struct Case {
        std::string url;
        std::string connection;
    };
    const Case cases[] = {
        {servers->https("/echo"), "close"},
        {"HTTPS://" + servers->httpsAddress("/echo"), "close"},
        {servers->http("/echo"), "-"},
        {"HtTp://" + servers->httpAddress("/echo"), "-"},
        {servers->httpAddress("/echo"), "-"},  // no scheme: plain
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(echoed(postTrusted(c.url, {"cmd=check"}), "connection"), c.connection);
    }
}

TEST_F(PostFormTest, CertificatesAreChecked) {
    // The self-signed server is refused unless its certificate is trusted explicitly.
    EXPECT_THAT(failureOf([] { PostForm(servers->https("/echo"), {"cmd=check"}); }),
                HasSubstr("certificate"));
    EXPECT_EQ(echoed(postTrusted(servers->https("/echo"), {"cmd=check"}), "body"), "cmd=check");
}

TEST_F(PostFormTest, FailuresRaiseWithADescription) {
    struct Case {
        std::string url;
        std::string message;
    };
    const Case cases[] = {
        {servers->http("/status/500"), "HTTP status 500"},
        {servers->https("/status/404"), "HTTP status 404"},
        {servers->http("/size/1048577"), "larger than 1 MiB"},
        {servers->http("/stream/1048577"), "larger than 1 MiB"},
        {servers->https("/stream/3000000"), "larger than 1 MiB"},
        // A redirect may not change the scheme, either way.
        {servers->http("/redirect?" + servers->https("/echo")), "https"},
        {servers->https("/redirect?" + servers->http("/echo")), "http"},
        {"ftp://" + servers->httpAddress("/echo"), "ftp"},
        {"http://127.0.0.1:1/echo", "127.0.0.1"},
        {"http://no-such-host.invalid/echo", "no-such-host.invalid"},
        {servers->http("/charset/unknown"), "x-no-such-set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_THAT(failureOf([&] { postTrusted(c.url, {"cmd=check"}); }), HasSubstr(c.message));
    }
}

TEST_F(PostFormTest, AcceptsReplyUpToTheCapAndSameSchemeRedirects) {
    EXPECT_EQ(postTrusted(servers->http("/size/1048576"), {}).size(), kMaxReplyBytes);
    EXPECT_EQ(postTrusted(servers->http("/stream/1048576"), {}).size(), kMaxReplyBytes);
    EXPECT_EQ(postTrusted(servers->http("/redirect?" + servers->http("/reply?moved")), {}),
              "moved");
}

TEST_F(PostFormTest, DecodesTheDeclaredCharacterSet) {
    struct Case {
        std::string charsetCase;
        std::string text;
    };
    const Case cases[] = {
        {"latin1", "caf\xC3\xA9"},
        {"quoted", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"undeclared", "caf\xC3\xA9"},
        {"bom", "caf\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charsetCase);
        EXPECT_EQ(postTrusted(servers->http("/charset/" + c.charsetCase), {}), c.text);
    }
}

TEST_F(PostFormTest, AServerThatNeverAnswersTimesOut) {
    const test::SilentListener silent;
    const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
    EXPECT_THAT(failureOf([&] { PostForm(url, {"cmd=check"}, 300, 300); }), HasSubstr("timed out"));
}

// Faults that must end in a failure, not a hang: a reply that trickles in slower than the
// time-outs allow (ten seconds at full length, two seconds of time-out), one of 100 MB (read no
// further than the cap), bytes that are no HTTP, and a TLS handshake with a server that speaks
// plain HTTP.
TEST_F(PostFormTest, HostileServersFailWithinTheTimeOuts) {
    struct Case {
        std::string url;
        std::string message;
    };
    const Case cases[] = {
        {servers->http("/trickle/200"), "timed out"},
        {servers->http("/stream/104857600"), "larger than 1 MiB"},
        {servers->http("/malformed"), "HTTP/0.9"},
        {"https://" + servers->httpAddress("/echo"), "SSL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string failure = failureOf([&] { postTrusted(c.url, {"cmd=check"}, 1000); });
        EXPECT_NE(failure, "<no failure>");
        EXPECT_THAT(failure, HasSubstr(c.message));
    }
}

TEST_F(PostFormTest, CancellingAbandonsTheExchange) {
    const test::SilentListener silent;
    std::atomic<bool> cancel{false};
    PostOptions options;
    options.cancel = &cancel;
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel.store(true);
    });
    EXPECT_THAT(failureOf([&] {
                    postFormWithOptions("http://127.0.0.1:" + std::to_string(silent.port()) + "/",
                                        {"cmd=check"}, options);
                }),
                HasSubstr("cancelled"));
    canceller.join();
}

TEST_F(PostFormTest, FallbackGoesToPlainHttpWhenHttpsFails) {
    // The plain server cannot speak TLS, so the https attempt fails and http answers.
    const std::string reply =
        postWithFallback(servers->httpAddress("/reply?plain"), {"cmd=check"}, 3000, 3000);
    EXPECT_EQ(reply, "plain");
}

struct RecordedPost {
    std::vector<std::string> urls;
    std::string httpsFailure;
};

TEST(ServiceFallback, TriesHttpsThenHttpOnce) {
    struct Case {
        const char* name;
        bool httpsFails;
        bool httpFails;
        std::vector<std::string> urls;
        std::string result;  // reply, or the failure's message
    };
    const Case cases[] = {
        {"https answers", false, false, {"https://host/p"}, "reply of https://host/p"},
        {"https fails", true, false, {"https://host/p", "http://host/p"}, "reply of http://host/p"},
        {"both fail", true, true, {"https://host/p", "http://host/p"}, "failed http://host/p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedPost record;
        const PostFunction post = [&](const std::string& url, const std::vector<std::string>&,
                                      int connectMs, int responseMs) -> std::string {
            EXPECT_EQ(connectMs, 3000);
            EXPECT_EQ(responseMs, 4000);
            record.urls.push_back(url);
            const bool fails = url.rfind("https", 0) == 0 ? c.httpsFails : c.httpFails;
            if (fails)
                throw base::Error("failed " + url);
            return "reply of " + url;
        };
        std::string result;
        try {
            result = postWithFallback("host/p", {"cmd=check"}, 3000, 4000, post,
                                      [&](const std::string& m) { record.httpsFailure = m; });
        } catch (const base::Error& error) {
            result = error.what();
        }
        EXPECT_EQ(record.urls, c.urls);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(record.httpsFailure, c.httpsFails ? "failed https://host/p" : "");
    }
}

TEST(ServiceAddresses, AreBuiltFromTheMakerHost) {
    const std::string host = TESSELLOR_TEST_MAKER_HOST;
    EXPECT_EQ(CheckServiceAddress(), host + "/php/check2.php");
    EXPECT_EQ(feedbackServiceAddress(), host + "/php/feedback.php");
    EXPECT_EQ(makerSiteAddress(), "http://" + host + "/");
}

}  // namespace
}  // namespace tessellor::service
