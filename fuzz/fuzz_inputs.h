#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What each fuzz target does with one input. The regression test feeds the inputs kept from
// earlier findings through the same functions. Every function accepts any bytes: the failures
// the parsers promise are caught, anything else (a crash, a sanitizer report, another
// exception) is a finding.
namespace tessellor::fuzz {

// Reads the bytes from memory as a picture with the given extension ("bmp", "jpg", "png", "gif",
// "tif", "webp", "heic", "jxl"): probes its size, decodes it whole and again a few rows at a time.
void pictureInput(const std::string& extension, const std::uint8_t* data, std::size_t size);

// Reads the bytes as a version block (every query the program makes, and the twelve texts),
// as a query path into a well-formed block, and, when they start like an ELF file, as an
// executable carrying a block.
void versionBlockInput(const std::uint8_t* data, std::size_t size);

// Splits the bytes into reply lines and reads each with the tags the update check uses and with
// the first line as a tag, and the version text as a number.
void replyInput(const std::uint8_t* data, std::size_t size);

// Encodes the bytes as one form component and, split at zero bytes, as a form body; the
// component must decode back to the bytes.
void formInput(const std::uint8_t* data, std::size_t size);

}  // namespace tessellor::fuzz
