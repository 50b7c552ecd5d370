// The recogniser's character list file: one entry per line.
//
// Lines are split at line feeds; a last line without one is still an entry,
// and a line feed at the very end makes no extra entry. A carriage return
// ending a line and a byte-order mark starting the file are not part of any
// entry. Every entry must be valid UTF-8; empty lines and spaces are entries.
#ifndef ARDUX_CHARACTER_LIST_H
#define ARDUX_CHARACTER_LIST_H

#include <cstddef>
#include <string>
#include <vector>

// The entries of the list text content, in order. Throws std::runtime_error
// naming name and the line when a line is not valid UTF-8.
std::vector<std::string> parseCharacterList(const std::string& content, const std::string& name);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or values above U+10FFFF).
bool isValidUtf8(const char* text, size_t size);

#endif  // ARDUX_CHARACTER_LIST_H
