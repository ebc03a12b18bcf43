// libFuzzer target for the array-form parser (and the writer on what it
// read). Built only with -DDRUX_PBLITE_FUZZER=ON and clang; run by hand:
//   CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja \
//       -DCMAKE_BUILD_TYPE=Sanitize -DDRUX_PBLITE_FUZZER=ON
//   ninja -C build/fuzz pblite_parse_fuzzer
//   build/fuzz/proto/pblite_parse_fuzzer CORPUS_DIR \
//       -dict=proto/tests/pblite_parse_fuzzer.dict
// The input is untrusted server text: no input may crash, leak or recurse
// without bound.

#include <cstddef>
#include <cstdint>
#include <string>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>

#include "syncer.pb.h"
#include "threads_common.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The binary parser of debug builds logs each string that is not UTF-8.
  static const bool kQuiet = [] {
    google::protobuf::SetLogHandler(nullptr);
    return true;
  }();
  (void)kQuiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string written;

  syncer::ElementResourceManifest manifest;
  if (manifest.ParsePartialFromPbLiteString(text)) {
    manifest.SerializePartialToPbLiteString(&written);
  }

  proto::threads::RTMLElement element;
  element.ParsePartialFromPbLiteArray(data, static_cast<int>(size));
  element.SerializePartialToPbLiteString(&written);

  // Odd sizes read booleans in JSON mode; tiny blocks split every token.
  syncer::Section section;
  google::protobuf::io::ArrayInputStream stream(data, static_cast<int>(size),
                                                3);
  section.ParsePartialFromZeroCopyJsonStream(size % 2 == 0, &stream);
  section.SerializePartialToPbLiteString(&written);
  return 0;
}
