// Storage::UpdateFromEditor on a stored document of 5,000 sections (100
// lists of 49 items), on a database on disk, against the plain local write
// (Storage::Write) of the same sections already merged by hand. Cases: one
// section typed into, without and with the position-path recomputation (which
// loads every section of the document), and every section edited at once.
// Each iteration makes one update of each kind, alternating which goes
// first; the counters give the medians (editor_us, write_us) and
// ratio = editor median / write median.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/bench_storage.h"
#include "benchmark/benchmark.h"
#include "rollouts.pb.h"
#include "section.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"

namespace syncer {
namespace {

constexpr char kUser[] = "abcAEuser01";
constexpr char kThread[] = "abcAAthrd01";
constexpr char kDocument[] = "abcABdocu01";
constexpr int kSections = 5000;
constexpr int kListSize = 50;  // a list section and its 49 items

std::string SectionId(int i) {
  char id[12];
  snprintf(id, sizeof(id), "abcAC%06d", i);
  return id;
}

Section MakeSection(int i) {
  Section section;
  section.set_id(SectionId(i));
  section.set_sequence(3);
  section.set_thread_id(kThread);
  section.set_document_id(kDocument);
  section.set_part_checksum(1000 + i);
  section.set_merged_state(MergedState::NETWORK);
  char position[8];
  snprintf(position, sizeof(position), "%04d", i % kListSize);
  section.set_position(position);
  const int list = i - i % kListSize;
  if (i == list) {
    section.set_type(proto::section::Section::LIST_TYPE);
    section.set_position_path(position);
  } else {
    section.mutable_parents()->add_ids(SectionId(list));
    section.mutable_parents()->set_container_id(SectionId(list));
    section.set_position_path(std::string("0000-") + position);
  }
  section.mutable_content()->mutable_text()->set_text(
      "A paragraph of the quarterly planning document, long enough to be real.");
  return section;
}

// One account store on disk holding the document.
class Store {
 public:
  Store() {
    std::vector<Section> sections;
    for (int i = 0; i < kSections; ++i) {
      sections.push_back(MakeSection(i));
      ids_.push_back(sections.back().id());
    }
    std::vector<const Object*> objects;
    for (const Section& section : sections) objects.push_back(&section);
    Changes changes(Changes::Source::SYNC);
    CHECK(storage()->Write(objects, &changes));
  }

  Storage* storage() { return store_.storage(); }
  const std::vector<std::string>& ids() const { return ids_; }

 private:
  BenchStorage store_{"editor_bench", kUser};
  std::vector<std::string> ids_;
};

using bench::Median;

template <typename F>
double TimeMicros(F f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now() - start)
      .count();
}

// `count` sections from `first` on, with new text: as the editor sends them,
// and as a handler would write them after merging by hand.
void MakeEdits(Storage* storage, int first, int count, const std::string& text,
               DocumentData* editor, std::vector<Section>* merged) {
  for (int i = first; i < first + count; ++i) {
    Section* edit = editor->add_sections();
    edit->set_id(SectionId(i % kSections));
    edit->set_sequence(3);
    edit->mutable_content()->mutable_text()->set_text(text);
    Section stored;
    CHECK(storage->Read(edit->id(), &stored, false));
    *stored.mutable_content() = edit->content();
    if (stored.dirty_size() == 0) stored.add_dirty(12);
    stored.set_merged_state(MergedState::LOCAL);
    merged->push_back(std::move(stored));
  }
}

void RunPair(benchmark::State& state, int edited, bool position_paths) {
  Store store;
  Storage* storage = store.storage();
  proto::rollouts::RolloutState rollouts;
  rollouts.set_syncer_position_path_update(position_paths);
  const std::vector<std::string> no_ids;
  const std::vector<std::string>& ids = position_paths ? store.ids() : no_ids;
  std::vector<double> editor_times;
  std::vector<double> write_times;
  int round = 0;
  for (auto _ : state) {
    // Different sections for the two, so that neither finds the other's
    // records freshly cached.
    DocumentData editor;
    DocumentData unused;
    std::vector<Section> unused_merged;
    std::vector<Section> merged;
    const std::string text = "typed " + std::to_string(round);
    MakeEdits(storage, round * 2 * edited, edited, text, &editor,
              &unused_merged);
    MakeEdits(storage, round * 2 * edited + edited, edited, text, &unused,
              &merged);
    std::vector<const Object*> objects;
    for (const Section& section : merged) objects.push_back(&section);

    const auto run_editor = [&] {
      Changes changes(Changes::Source::CLIENT);
      CHECK(storage->UpdateFromEditor(kThread, kDocument, editor, &changes,
                                      ids, rollouts));
    };
    const auto run_write = [&] {
      Changes changes(Changes::Source::CLIENT);
      CHECK(storage->Write(objects, &changes));
    };
    if (round++ % 2 == 0) {
      editor_times.push_back(TimeMicros(run_editor));
      write_times.push_back(TimeMicros(run_write));
    } else {
      write_times.push_back(TimeMicros(run_write));
      editor_times.push_back(TimeMicros(run_editor));
    }
  }
  const double editor_median = Median(editor_times);
  const double write_median = Median(write_times);
  state.counters["editor_us"] = editor_median;
  state.counters["write_us"] = write_median;
  state.counters["ratio"] =
      write_median > 0 ? editor_median / write_median : 0;
}

void BM_EditorTypeOneSection(benchmark::State& state) {
  RunPair(state, 1, false);
}
BENCHMARK(BM_EditorTypeOneSection)->Iterations(2000);

void BM_EditorTypeOneSectionWithPositionPaths(benchmark::State& state) {
  RunPair(state, 1, true);
}
BENCHMARK(BM_EditorTypeOneSectionWithPositionPaths)->Iterations(200);

void BM_EditorAllSections(benchmark::State& state) {
  RunPair(state, kSections, false);
}
BENCHMARK(BM_EditorAllSections)->Iterations(20);

}  // namespace
}  // namespace syncer
