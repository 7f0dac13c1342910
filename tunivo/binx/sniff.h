#pragma once
// Content type of a resource judged from its first bytes, for resources that
// carry no type of their own (files served from the embedded set).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tunivo::binx {

// How many leading bytes decide.
inline constexpr size_t kSniffLen = 512;

// The MIME type of data, from the byte patterns of the MIME sniffing
// standard: markup and XML, PDF and PostScript, byte-order marks, images,
// audio and video, fonts and archives. Anything else is
// "text/plain; charset=utf-8" when it holds no binary bytes, else
// "application/octet-stream".
std::string DetectContentType(std::span<const std::byte> data);
std::string DetectContentType(std::string_view data);

}  // namespace tunivo::binx
