// SHA-256 (FIPS 180-4) of a byte string, for the digest of a recogniser's
// character list that a model's contract names.
#ifndef ARDUX_SHA256_H
#define ARDUX_SHA256_H

#include <string>

// The digest of bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(const std::string& bytes);

#endif  // ARDUX_SHA256_H
