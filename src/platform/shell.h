#pragma once

#include <functional>
#include <string>

namespace tessellor::platform {

// Opens a web address in the user's browser. Only http and https addresses are handed on.
// False when the system has nothing to open it with (or the address is no web address).
bool openWebAddress(const std::string& address);
// Opens a web address as openWebAddress does; when nothing opens it, a warning says so and names
// the address, so that the user can go there: "<what> is at: <address>".
void openWebAddressOrSay(const std::string& address, const std::string& what);

// Shows a file selected in the desktop's file manager, or its folder when the file manager
// cannot select it.
void showFileInFileManager(const std::string& path);

// Opens a local file (or folder) in the desktop's default program for its type. False when the
// system has nothing to open it with.
bool openFileInDefaultViewer(const std::string& path);

// Tests replace the desktop with a recorder, whose result stands for whether the desktop could
// open the target. An empty function restores it.
enum class ShellAction { OpenWebAddress, ShowFileInFileManager, OpenFileInDefaultViewer };
using ShellHook = std::function<bool(ShellAction action, const std::string& target)>;
void setShellHook(ShellHook hook);

// Whether an address may be given to the browser (an http or https address).
bool isWebAddress(const std::string& address);

}  // namespace tessellor::platform
