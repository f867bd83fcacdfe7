#pragma once
// NAME.gz beside a file on the server: a server that negotiates compression (nginx's
// gzip_static) sends it in place of NAME to a client that asks for gzip, so it must
// always hold exactly NAME's bytes.
#include <filesystem>

namespace zendral::publish {

// FILE.gz for `file`.
std::filesystem::path GzipPathOf(const std::filesystem::path& file);

// Writes FILE.gz (gzip, best compression, through a temporary file) when it is at
// least a tenth smaller than `file`, with `file`'s modification time; otherwise removes
// any FILE.gz already there. Returns whether it wrote one.
bool WriteGzipBeside(const std::filesystem::path& file);

}  // namespace zendral::publish
