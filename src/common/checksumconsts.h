#pragma once

// The five checksum type names, exactly as headers, the journal and the settings carry them.
namespace TWC {

constexpr char checksumMD5C[] = "MD5";
constexpr char checksumSHA1C[] = "SHA1";
constexpr char checksumSHA2C[] = "SHA256";
constexpr char checksumSHA3C[] = "SHA3-256";
constexpr char checksumAdlerC[] = "Adler32";

} // namespace TWC
