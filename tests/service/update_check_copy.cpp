// One copy of the program's update check, for tests that start several at once: it waits for a
// line on standard input, then runs the check against the settings folder given, with a service
// that answers at once. Exit code: 0 asked the service, 3 did not ask, 2 the check failed.
#include <iostream>
#include <string>

#include "service/check_state.h"
#include "service/update_check.h"

int main(int argc, char** argv) {
    using namespace tessellor::service;
    if (argc != 2) {
        std::cerr << "usage: update_check_copy <settings folder>\n";
        return 64;
    }
    CheckEnvironment env;
    env.appTitle = "Quorbel - Tessellor";
    env.appVersion = "1.4";
    env.settingsFolder = argv[1];
    env.serviceAddress = "service.test/php/check2.php";
    env.today = [] { return std::string("01/03/2024"); };
    env.machineId = [] { return std::string("id"); };
    env.localeName = [] { return std::string("en-US"); };
    env.osVersionText = [] { return std::string("Linux"); };
    bool asked = false;
    env.post = [&asked](const std::string&, const std::vector<std::string>&, int, int) {
        asked = true;
        return std::string("<version>1.4</version>\r\n<url>x</url>\r\n\r\n<result>1</result>\r\n");
    };
    env.showNotice = [](const std::string&) {};

    std::string go;
    std::getline(std::cin, go);
    CheckState state;
    TChecker(env, state).Execute();
    if (state.CheckFailed) {
        std::cerr << state.CheckErrorLog << '\n';
        return 2;
    }
    return asked ? 0 : 3;
}
