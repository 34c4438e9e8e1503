#pragma once
// The one way the program opens a page in the user's browser.

#include <QString>

namespace core {

class UiPort;

// Hands the address to the browser when it is an http or https address with a host, or a file
// URL of an absolute local path (a page the program wrote itself, such as the change report).
// Anything else (a scheme that would start another program, script or data addresses, a relative
// or remote file, text that is no address) is refused and logged. Answers whether the browser was
// asked.
bool openWebPage(UiPort* ui, const QString& address);

// The same for an address that came from the network: only an http or https address with a host
// is handed on. A file address from there would open a file of this machine with whatever
// program the desktop picks for it.
bool openWebOnlyPage(UiPort* ui, const QString& address);

} // namespace core
