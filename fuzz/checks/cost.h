// The fuzz targets' oracle on cost: the most bytes a run holds at once, counted through the
// allocation counter (tests/support/allocation_counter.h), must stay within a bound for the
// input's size, so that a few bytes that make a reader take gigabytes are a finding like a
// crash, long before any memory limit is reached.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/checks/common.h"
#include "tests/support/allocation_counter.h"

namespace qrv_fuzz {
using namespace qrv;

// A target may hold `fixed_bytes` plus `bytes_per_input_byte` for each byte of its input: what
// the formats it reads can describe from that many bytes (a run of 63 PCX bytes from two, a
// deflate ratio of 1032, a frame per offset-table entry...), times the copies its checks make.
struct CostBound {
  std::int64_t fixed_bytes;
  std::int64_t bytes_per_input_byte;
  std::int64_t For(std::int64_t input_bytes) const {
    return fixed_bytes + bytes_per_input_byte * input_bytes;
  }
};

// Names an input that has no file name: its size, a hash of its bytes and its first bytes.
inline std::string NameOf(const FileBytes& input) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (std::int64_t i = 0; i < input.size(); ++i) hash = (hash ^ input.At(i)) * 16777619u;
  char text[96];
  std::snprintf(text, sizeof text,
                "the input of %lld bytes, FNV-1a %08x, first bytes %02x %02x %02x %02x",
                static_cast<long long>(input.size()), hash, input.At(0), input.At(1), input.At(2),
                input.At(3));
  return text;
}

// Runs `run` (which gives "" when its checks held) and checks what it held at once against
// `bound`; "" when both held, else the first problem, naming the input.
template <typename Run>
std::string WithinCost(const FileBytes& input, const CostBound& bound, Run&& run) {
  std::string problem;
  const std::int64_t peak = allocation_counter::PeakDuring([&] { problem = run(); });
  if (!problem.empty()) return problem;
  const std::int64_t limit = bound.For(input.size());
  if (peak <= limit) return "";
  return NameOf(input) + " made the run hold " + std::to_string(peak) + " bytes at once, more " +
         "than its bound of " + std::to_string(limit) + " (" + std::to_string(bound.fixed_bytes) +
         " + " + std::to_string(bound.bytes_per_input_byte) + " a byte)";
}

}  // namespace qrv_fuzz
