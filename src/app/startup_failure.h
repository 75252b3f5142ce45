#pragma once

#include <QString>

#include <exception>

namespace orvanta {

// Why start-up failed, in words the user understands; the text depends on the failure's type
// (the store held by another copy, the link port taken, anything else).
QString describeStartupFailure(const std::exception_ptr &error);

} // namespace orvanta
