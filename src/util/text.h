// Text helpers shared by every subsystem. All number formatting and parsing
// here ignores the process locale: GTK sets it, and "%.1f" would then write
// "300,0" under a Spanish locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelvar::util {

// Fixed-point with exactly `decimals` digits, rounded to nearest ("%.*f").
std::string fixed(double value, int decimals);

// Shortest positional text that reads back as the same double.
std::string shortest(double value);

// A whole decimal literal: optional sign, digits, optional fraction and
// exponent, nothing else. nullopt for anything else, the empty text included.
std::optional<double> parse_number(std::string_view text);

// Whitespace is blank, tab, CR, LF, VT, FF.
std::string_view trim(std::string_view text);
std::string to_lower_ascii(std::string_view text);
bool is_all_digits(std::string_view text);  // false for the empty text

// Drops byte sequences that are not valid UTF-8.
std::string drop_invalid_utf8(std::string_view bytes);

// The first `max_chars` characters (code points) of UTF-8 text.
std::string first_chars(std::string_view utf8, std::size_t max_chars);

// Lower case of the letters that a Windows game folder takes as one in any
// case (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic); every other code
// point stays. `text` is UTF-8.
std::string fold_name_case(std::string_view text);

// Control characters (C0 but the line feed, DEL, and C1 in UTF-8) written as
// "\u00XX", so text from the server cannot drive a terminal. The escape reads
// back as the same character in a JavaScript or JSON string.
std::string escape_controls(std::string_view text);

}  // namespace quelvar::util
