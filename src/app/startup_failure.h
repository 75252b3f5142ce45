#pragma once

#include <QString>

#include <exception>

namespace orvanta {

// Why start-up failed, in words the user understands; the text depends on the failure's type
// (the store held by another copy, the link port taken, anything else).
QString describeStartupFailure(const std::exception_ptr &error);

// What a windowed start says when another copy holds the store of its data folder and could not
// be handed over to: in Japanese for the window, in English for standard error. Neither names
// the store's internal files.
QString alreadyRunningMessage();
QString alreadyRunningMessageEnglish();

} // namespace orvanta
