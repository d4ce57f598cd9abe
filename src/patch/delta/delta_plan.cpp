/*
 * Turns a parsed index and the local file's chunks into an ordered list of copy and fetch steps. A
 * first pass makes one step for each record and merges neighbours; a second turns short copies
 * between fetches into fetches and merges again; the last adds up the totals.
 */
#include "patch/delta/delta_plan.h"

namespace quelvar::patch {

namespace {

// Appends `step`, merged into the last one when it continues it.
void append(std::vector<DeltaStep>& steps, const DeltaStep& step) {
  if (!steps.empty()) {
    DeltaStep& last = steps.back();
    // Being adjacent in the new file is not enough: two copies taken from separate places in the
    // old file must stay two steps, as one step reads a single contiguous range.
    if (last.kind == step.kind && last.source + last.length == step.source &&
        last.offset + last.length == step.offset) {
      last.length += step.length;
      last.chunks += step.chunks;
      return;
    }
  }
  steps.push_back(step);
}

}  // namespace

DeltaPlan plan_delta(const ChunkIndexHeader& header, const std::vector<ChunkRecord>& records, const LocalChunks& local,
                     std::uint64_t gap_max) {
  std::vector<DeltaStep> steps;
  std::uint64_t offset = 0;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const ChunkRecord& r = records[k];
    const auto found = local.find(r.digest);
    if (found != local.end() && found->second.length == r.length)
      append(steps, {DeltaStep::Kind::Copy, offset, r.length, found->second.offset, k, 1});
    else
      append(steps, {DeltaStep::Kind::Fetch, offset, r.length, header.offset + offset, k, 1});
    offset += r.length;
  }
  // A short copy between two ranges costs more as a request of its own than
  // as bytes fetched with its neighbours.
  DeltaPlan plan;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    DeltaStep step = steps[i];
    const bool between_fetches = i > 0 && i + 1 < steps.size() && steps[i - 1].kind == DeltaStep::Kind::Fetch &&
                                 steps[i + 1].kind == DeltaStep::Kind::Fetch;
    if (step.kind == DeltaStep::Kind::Copy && between_fetches && step.length <= gap_max) {
      step.kind = DeltaStep::Kind::Fetch;
      // The source moves from the local file to the answer, which makes the ranges contiguous for
      // append(): with gap_max 16384, a fetch of 50000, a copy of 9000 and a fetch of 40000 become
      // one fetch of 99000.
      step.source = header.offset + step.offset;
    }
    append(plan.steps, step);
  }
  for (const DeltaStep& step : plan.steps) {
    if (step.kind != DeltaStep::Kind::Fetch) continue;
    plan.fetch_bytes += step.length;
    ++plan.fetches;
  }
  return plan;
}

}  // namespace quelvar::patch
