// Running the container in-process: one encoding or decoding on a Z_perem, with
// what it returns, leaves in its output buffer, counts and prints.
#ifndef VXCONTAINER_H
#define VXCONTAINER_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zperem.h"

namespace vxcontainer {

typedef std::vector<z_ui8> Bytes;

struct Result {
  z_ui16 rc;
  Bytes out;  // empty when there is no output buffer
  std::string progress;
  z_ui64 corrected, failed;
  z_ui64 content = 0;  // blocks that decoded to something but zeros
  bool guessed = false;
  bool operator==(const Result &o) const {
    return rc == o.rc && out == o.out && progress == o.progress && corrected == o.corrected && failed == o.failed &&
           content == o.content && guessed == o.guessed;
  }
};

// Codes or decodes `in`, handed over as the file driver does: with five zero bytes behind it.
inline Result run(Z_perem &z, const Bytes &in, bool decode) {
  Bytes block(in);
  block.resize(in.size() + 5, 0);
  testing::internal::CaptureStdout();
  Result r;
  const z_ui32 n = static_cast<z_ui32>(in.size());
  r.rc = decode ? z.decode(block.data(), n) : z.code(block.data(), n);
  r.progress = testing::internal::GetCapturedStdout();
  z_pui8 p;
  z_ui32 len;
  z.get_out(p, len);
  if (p) r.out.assign(p, p + len);
  z.get_stat(r.corrected, r.failed);
  r.content = z.content_blocks();
  r.guessed = z.length_guessed();
  return r;
}

}  // namespace vxcontainer

#endif
