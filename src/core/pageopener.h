#pragma once
// The one way the program opens a page in the user's browser.

#include <QString>

namespace core {

class UiPort;

// Hands the address to the browser when it is an http or https address with a host. Anything
// else (a local file, a scheme that would start another program, text that is no address) is
// refused and logged. Answers whether the browser was asked.
bool openWebPage(UiPort* ui, const QString& address);

} // namespace core
