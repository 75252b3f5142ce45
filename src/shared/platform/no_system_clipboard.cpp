/*
 * Holds nothing: reads of text and images complete with no value, and text writes complete without
 * storing anything.
 */
#include "shared/platform/no_system_clipboard.h"

namespace orvanta {

QCoro::Task<std::optional<QString>> NoSystemClipboard::readText()
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> NoSystemClipboard::readImagePng()
{
    co_return std::nullopt;
}

QCoro::Task<void> NoSystemClipboard::writeText(QString)
{
    co_return;
}

} // namespace orvanta
