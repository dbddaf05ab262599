#include "service/post_form.h"

#include <curl/curl.h>

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <memory>
#include <string_view>

#include "base/ascii.h"
#include "base/error.h"
#include "service/form_encoding.h"

namespace tessellor::service {

namespace {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// What the callbacks see; they must not throw into libcurl.
struct Transfer {
    std::string body;
    bool tooLarge = false;
    bool cancelled = false;
    const std::atomic<bool>* cancel = nullptr;
};

std::size_t onData(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (length > kMaxReplyBytes - transfer.body.size()) {
        transfer.tooLarge = true;
        return 0;
    }
    try {
        transfer.body.append(data, length);
    } catch (...) {
        return 0;
    }
    return length;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.cancel && transfer.cancel->load(std::memory_order_relaxed)) {
        transfer.cancelled = true;
        return 1;
    }
    return 0;
}

void ensureCurlReady() {
    // libcurl wants its global set-up once, before handles exist; a static does it once.
    static const CURLcode status = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (status != CURLE_OK)
        throw base::Error(std::string("The network library could not start: ") +
                          curl_easy_strerror(status));
}

template <typename Value>
void setOption(CURL* handle, CURLoption option, Value value) {
    const CURLcode status = curl_easy_setopt(handle, option, value);
    if (status != CURLE_OK)
        throw base::Error(std::string("The connection could not be set up: ") +
                          curl_easy_strerror(status));
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The charset parameter of a Content-Type header value, or empty text.
std::string declaredCharset(std::string_view contentType) {
    std::size_t start = contentType.find(';');
    while (start != std::string_view::npos) {
        const std::size_t end = contentType.find(';', start + 1);
        const std::string_view parameter = trimmed(contentType.substr(
            start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1));
        const std::size_t equals = parameter.find('=');
        const std::string_view name =
            trimmed(parameter.substr(0, std::min(equals, parameter.size())));
        if (equals != std::string_view::npos && name.size() == 7 &&
            base::startsWithIgnoringAsciiCase(name, "charset")) {
            std::string_view value = trimmed(parameter.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
        start = end;
    }
    return {};
}

// A reply that declares no character set is taken as UTF-8. Malformed bytes become U+FFFD and
// a leading byte order mark is dropped.
std::string decodeReply(const std::string& body, const std::string& charset) {
    const std::string name = charset.empty() ? std::string("UTF-8") : charset;
    QStringDecoder decoder(name.c_str());
    if (!decoder.isValid())
        throw base::Error("The reply uses the character set \"" + name +
                          "\", which cannot be read.");
    const QString text = decoder.decode(QByteArrayView(body.data(), qsizetype(body.size())));
    return text.toStdString();
}

std::string failureText(CURLcode status, const char* detail) {
    if (detail[0] != '\0')
        return detail;
    return curl_easy_strerror(status);
}

}  // namespace

std::string PostForm(const std::string& url, const std::vector<std::string>& fields,
                     int connectTimeoutMs, int responseTimeoutMs) {
    PostOptions options;
    options.connectTimeoutMs = connectTimeoutMs;
    options.responseTimeoutMs = responseTimeoutMs;
    return postFormWithOptions(url, fields, options);
}

std::string postFormWithOptions(const std::string& url, const std::vector<std::string>& fields,
                                const PostOptions& options) {
    ensureCurlReady();
    const CurlEasy handle(curl_easy_init());
    if (!handle)
        throw base::Error("The network library could not create a connection.");
    CURL* const curl = handle.get();

    const bool secure = base::startsWithIgnoringAsciiCase(url, "https://");
    const std::string body = encodeFormBody(fields);
    Transfer transfer;
    transfer.cancel = options.cancel;
    char detail[CURL_ERROR_SIZE] = {};

    CurlList headers;
    // libcurl would announce larger bodies with "Expect: 100-continue"; neither transport does.
    const auto addHeader = [&headers](const char* line) {
        curl_slist* grown = curl_slist_append(headers.get(), line);
        if (!grown)
            throw base::Error("The request could not be built.");
        static_cast<void>(headers.release());
        headers.reset(grown);
    };
    if (secure)
        addHeader("Connection: close");
    addHeader("Expect:");

    // A redirect may not leave the transport's scheme: it fails as an unsupported protocol.
    const char* const scheme = secure ? "https" : "http";
    setOption(curl, CURLOPT_ERRORBUFFER, detail);
    setOption(curl, CURLOPT_URL, url.c_str());
    setOption(curl, CURLOPT_PROTOCOLS_STR, scheme);
    setOption(curl, CURLOPT_REDIR_PROTOCOLS_STR, scheme);
    setOption(curl, CURLOPT_DEFAULT_PROTOCOL, "http");
    setOption(curl, CURLOPT_FOLLOWLOCATION, 1L);
    setOption(curl, CURLOPT_MAXREDIRS, 5L);
    setOption(curl, CURLOPT_NOSIGNAL, 1L);
    setOption(curl, CURLOPT_USERAGENT, "Tessellor");
    setOption(curl, CURLOPT_HTTPHEADER, headers.get());
    setOption(curl, CURLOPT_POST, 1L);
    setOption(curl, CURLOPT_POSTFIELDS, body.c_str());
    setOption(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    setOption(curl, CURLOPT_WRITEFUNCTION, &onData);
    setOption(curl, CURLOPT_WRITEDATA, &transfer);
    setOption(curl, CURLOPT_NOPROGRESS, 0L);
    setOption(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
    setOption(curl, CURLOPT_XFERINFODATA, &transfer);
    setOption(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
    // The response time-out starts where the connection time-out ends, so one attempt lasts
    // at most about their sum.
    const long connectMs = std::max(1, options.connectTimeoutMs);
    const long responseMs = std::max(1, options.responseTimeoutMs);
    setOption(curl, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    setOption(curl, CURLOPT_TIMEOUT_MS, connectMs + responseMs);
    if (secure) {
        setOption(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        setOption(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!options.caFile.empty()) {
            setOption(curl, CURLOPT_CAINFO, options.caFile.c_str());
            setOption(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
    }

    const CURLcode status = curl_easy_perform(curl);
    if (transfer.tooLarge || status == CURLE_FILESIZE_EXCEEDED)
        throw base::Error("The reply is larger than 1 MiB.");
    if (transfer.cancelled)
        throw base::Error("The exchange was cancelled.");
    if (status != CURLE_OK)
        throw base::Error(failureText(status, detail));

    long httpStatus = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpStatus);
    if (httpStatus < 200 || httpStatus > 299)
        throw base::Error("The server answered with HTTP status " + std::to_string(httpStatus) +
                          ".");

    const char* contentType = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType);
    return decodeReply(transfer.body, contentType ? declaredCharset(contentType) : std::string());
}

}  // namespace tessellor::service
