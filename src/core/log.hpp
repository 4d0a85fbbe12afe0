#pragma once
// Diagnostic lines on standard error. Every line passes through mask_secrets first.
#include <string>
#include <string_view>

namespace brimo::log {

// Masks what must never reach a log: query strings of addresses, bearer tokens, and the values of
// token, password, secret and cookie fields (JSON members, key=value pairs, headers). Linear in the
// length of the text, whatever the text.
std::string mask_secrets(std::string_view text);
// Same, for the first part of a longer text: a secret string value left open at its end is masked
// to the end too, since its closing quote was cut off.
std::string mask_secrets_in_prefix(std::string_view prefix);

// Writes one whole line (masked, controls blanked) to standard error.
void line(std::string_view text);
// Same, to standard output.
void out_line(std::string_view text);

namespace log_detail {
// For tests: the masking with the text handed to it in pieces of `piece` bytes (the result does not
// depend on the size).
std::string mask_in_pieces(std::string_view text, std::size_t piece, bool cut);
}  // namespace log_detail

}  // namespace brimo::log
