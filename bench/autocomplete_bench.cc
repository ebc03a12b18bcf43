// The search index against SQLite FTS5 on the same texts, made of real
// words: about 100,000 entries (40,000 people, 50,000 document threads with
// a title and three weighted phrases, 10,000 folders). Title and phrase words
// come from the system word list (Debian's wamerican) drawn with a Zipf skew,
// so common words recur; people are named from lists of common first and
// last names, drawn with a skew too. FTS5 uses an in-memory database, a
// prefix index 'prefix=1 2 3' and bm25 order; both engines return at most
// kLimit rows.
//
// Queries are what a person types: every keystroke of the first word of a
// name or title, then that word, a space and one, two and three letters of
// the second. Each shape (1 letter, 2 letters, 3 or more, two words)
// reports the median and 90th percentile of one query, ours and FTS5's,
// measured in the same run: the queries go in blocks, each block on one
// engine then the other, the first engine alternating, so both meet the
// same machine (its speed drifts within seconds here).
//
// Before timing, every distinct query is checked: ours returns
// min(kLimit, FTS5's match count) entries, each matching every typed prefix,
// and exactly FTS5's entries when there are at most kLimit matches.

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "autocomplete.pb.h"
#include "benchmark/benchmark.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/search/autocomplete.h"

namespace syncer {
namespace {

constexpr int kPeople = 40000;
// These are the first 4,000 of the generated people, one in ten; the rest are indexed without a
// contact.
constexpr int kContacts = 4000;  // people with an affinity
constexpr int kThreads = 50000;
constexpr int kFolders = 10000;
constexpr int kPhrasesPerThread = 3;
constexpr int kLimit = 10;
constexpr int kTypedTexts = 240;  // names and titles typed keystroke by keystroke
// Small enough that both engines run the same queries close together in time, yet long enough that
// they don't switch after every query.
constexpr int kQueryBlock = 24;
constexpr int kRounds = 3;
constexpr char kWordList[] = "/usr/share/dict/american-english";
constexpr char kSelfId[] = "self0000000";

// Phrases take part, as the body column does for FTS5.
const std::vector<proto::autocomplete::Match_Type> kMatchTypes = {
    proto::autocomplete::Match::PHRASE};

// The entry types a search may return. They cover the three kinds of entry that the corpus puts in
// the index, so that our matches can be compared with FTS5's, which has no notion of type.
constexpr int32_t kTypes = proto::autocomplete::CONTACT |
                           proto::autocomplete::FOLDER |
                           proto::autocomplete::DOCUMENT;

// Words that lead the skew, as in a workplace's titles.
const char* const kCommonWords[] = {
    "the",     "notes",   "meeting", "report",  "plan",     "project",
    "review",  "team",    "for",     "and",     "of",       "weekly",
    "update",  "draft",   "design",  "budget",  "q",        "roadmap",
    "sync",    "to",      "agenda",  "product", "sales",    "marketing",
    "launch",  "status",  "new",     "customer", "onboarding", "hiring",
    "interview", "proposal", "summary", "strategy", "planning", "data",
    "analysis", "feedback", "retro",  "sprint",  "release",  "spec",
    "research", "user",   "growth",  "goals",   "quarterly", "annual",
    "in",      "on",      "with",    "a",       "board",    "offsite",
    "template", "checklist", "process", "policy", "guide",   "overview"};

// Order matters here and in the last names: the Zipf draw favours the front of the list, so moving
// a name changes how often it occurs.
const char* const kFirstNames[] = {
    "James",   "Mary",     "Robert",  "Patricia", "John",     "Jennifer",
    "Michael", "Linda",    "David",   "Elizabeth", "William", "Barbara",
    "Richard", "Susan",    "Joseph",  "Jessica",  "Thomas",   "Sarah",
    "Charles", "Karen",    "Christopher", "Lisa", "Daniel",   "Nancy",
    "Matthew", "Betty",    "Anthony", "Margaret", "Mark",     "Sandra",
    "Donald",  "Ashley",   "Steven",  "Kimberly", "Paul",     "Emily",
    "Andrew",  "Donna",    "Joshua",  "Michelle", "Kenneth",  "Carol",
    "Kevin",   "Amanda",   "Brian",   "Dorothy",  "George",   "Melissa",
    "Timothy", "Deborah",  "Ronald",  "Stephanie", "Edward",  "Rebecca",
    "Jason",   "Sharon",   "Jeffrey", "Laura",    "Ryan",     "Cynthia",
    "Jacob",   "Kathleen", "Gary",    "Amy",      "Nicholas", "Angela",
    "Eric",    "Shirley",  "Jonathan", "Anna",    "Stephen",  "Brenda",
    "Larry",   "Pamela",   "Justin",  "Emma",     "Scott",    "Nicole",
    "Brandon", "Helen",    "Benjamin", "Samantha", "Samuel",  "Katherine",
    "Gregory", "Christine", "Alexander", "Debra", "Frank",    "Rachel",
    "Patrick", "Carolyn",  "Raymond", "Janet",    "Jack",     "Catherine",
    "Dennis",  "Maria",    "Jerry",   "Heather",  "Tyler",    "Diane",
    "Aaron",   "Ruth",     "Jose",    "Julie",    "Adam",     "Olivia",
    "Nathan",  "Joyce",    "Henry",   "Virginia", "Douglas",  "Victoria",
    "Zachary", "Kelly",    "Peter",   "Lauren",   "Kyle",     "Christina",
    "Ethan",   "Joan",     "Walter",  "Evelyn",   "Noah",     "Judith",
    "Jeremy",  "Megan",    "Christian", "Andrea", "Keith",    "Cheryl",
    "Roger",   "Hannah",   "Terry",   "Jacqueline", "Gerald", "Martha",
    "Harold",  "Gloria",   "Sean",    "Teresa",   "Austin",   "Ann",
    "Carl",    "Sara",     "Arthur",  "Madison",  "Lawrence", "Frances",
    "Dylan",   "Kathryn",  "Jesse",   "Janice",   "Jordan",   "Jean",
    "Bryan",   "Abigail",  "Billy",   "Alice",    "Joe",      "Julia",
    "Bruce",   "Judy",     "Gabriel", "Sophia",   "Logan",    "Grace",
    "Albert",  "Denise",   "Willie",  "Amber",    "Alan",     "Doris",
    "Juan",    "Marilyn",  "Wayne",   "Danielle", "Elijah",   "Beverly",
    "Randy",   "Isabella", "Roy",     "Theresa",  "Vincent",  "Diana",
    "Ralph",   "Natalie",  "Eugene",  "Brittany", "Russell",  "Charlotte",
    "Bobby",   "Marie",    "Mason",   "Kayla",    "Philip",   "Alexis",
    "Louis",   "Lori"};

const char* const kLastNames[] = {
    "Smith",    "Johnson",   "Williams", "Brown",     "Jones",     "Garcia",
    "Miller",   "Davis",     "Rodriguez", "Martinez", "Hernandez", "Lopez",
    "Gonzalez", "Wilson",    "Anderson", "Thomas",    "Taylor",    "Moore",
    "Jackson",  "Martin",    "Lee",      "Perez",     "Thompson",  "White",
    "Harris",   "Sanchez",   "Clark",    "Ramirez",   "Lewis",     "Robinson",
    "Walker",   "Young",     "Allen",    "King",      "Wright",    "Scott",
    "Torres",   "Nguyen",    "Hill",     "Flores",    "Green",     "Adams",
    "Nelson",   "Baker",     "Hall",     "Rivera",    "Campbell",  "Mitchell",
    "Carter",   "Roberts",   "Gomez",    "Phillips",  "Evans",     "Turner",
    "Diaz",     "Parker",    "Cruz",     "Edwards",   "Collins",   "Reyes",
    "Stewart",  "Morris",    "Morales",  "Murphy",    "Cook",      "Rogers",
    "Gutierrez", "Ortiz",    "Morgan",   "Cooper",    "Peterson",  "Bailey",
    "Reed",     "Kelly",     "Howard",   "Ramos",     "Kim",       "Cox",
    "Ward",     "Richardson", "Watson",  "Brooks",    "Chavez",    "Wood",
    "James",    "Bennett",   "Gray",     "Mendoza",   "Ruiz",      "Hughes",
    "Price",    "Alvarez",   "Castillo", "Sanders",   "Patel",     "Myers",
    "Long",     "Ross",      "Foster",   "Jimenez",   "Powell",    "Jenkins",
    "Perry",    "Russell",   "Sullivan", "Bell",      "Coleman",   "Butler",
    "Henderson", "Barnes",   "Gonzales", "Fisher",    "Vasquez",   "Simmons",
    "Romero",   "Jordan",    "Patterson", "Alexander", "Hamilton", "Graham",
    "Reynolds", "Griffin",   "Wallace",  "Moreno",    "West",      "Cole",
    "Hayes",    "Bryant",    "Herrera",  "Gibson",    "Ellis",     "Tran",
    "Medina",   "Aguilar",   "Stevens",  "Murray",    "Ford",      "Castro",
    "Marshall", "Owens",     "Harrison", "Fernandez", "McDonald",  "Woods",
    "Washington", "Kennedy", "Wells",    "Vargas",    "Henry",     "Chen",
    "Freeman",  "Webb",      "Tucker",   "Guzman",    "Burns",     "Crawford",
    "Olson",    "Simpson",   "Porter",   "Hunter",    "Gordon",    "Mendez",
    "Silva",    "Shaw",      "Snyder",   "Mason",     "Dixon",     "Munoz",
    "Hunt",     "Hicks",     "Holmes",   "Palmer",    "Wagner",    "Black",
    "Robertson", "Boyd",     "Rose",     "Stone",     "Salazar",   "Fox",
    "Warren",   "Mills",     "Meyer",    "Rice",      "Schmidt",   "Garza",
    "Daniels",  "Ferguson",  "Nichols",  "Stephens",  "Soto",      "Weaver",
    "Ryan",     "Gardner",   "Payne",    "Grant",     "Dunn",      "Kelley",
    "Spencer",  "Hawkins",   "Arnold",   "Pierce",    "Vazquez",   "Hansen",
    "Peters",   "Santos",    "Hart",     "Bradley",   "Knight",    "Elliott"};

// Draws ranks 0..n-1 with probability proportional to 1 / (rank + 1)^s.
class Zipf {
 public:
  // Stores running sums of the weights, unnormalized. For n = 3 and s = 1 they are 1, 1.5 and
  // about 1.83. n must be at least 1, because drawing reads the last sum.
  Zipf(size_t n, double s) {
    double sum = 0;
    for (size_t r = 0; r < n; ++r) {
      sum += 1.0 / std::pow(static_cast<double>(r + 1), s);
      cumulative_.push_back(sum);
    }
  }
  // Draws a point below the total and finds the first running sum above it by binary search. With
  // the sums 1, 1.5 and 1.83, a draw of 1.2 gives rank 1, whose share is the stretch from 1 to
  // 1.5.
  size_t operator()(std::mt19937& random) const {
    std::uniform_real_distribution<double> u(0, cumulative_.back());
    return static_cast<size_t>(
        std::upper_bound(cumulative_.begin(), cumulative_.end(), u(random)) -
        cumulative_.begin());
  }

 private:
  std::vector<double> cumulative_;
};

// Changes only an ASCII lower-case first letter; an empty word or any other first character comes
// back as it was.
std::string Capitalized(std::string word) {
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] -= 'a' - 'A';
  return word;
}

// Splits on spaces only and lowers ASCII letters only, which is enough for the names and words
// used here. Repeated spaces give no empty words, and an empty text gives an empty list.
std::vector<std::string> LowerWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // The added space ends the last word, which would otherwise never be pushed.
  for (char c : text + " ") {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      // Setting bit 0x20 turns an ASCII capital into its small letter: 'A' is 0x41 and becomes
      // 0x61, 'a'.
      word.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c));
    }
  }
  return words;
}

// The lower-case words of the system word list, in a fixed random order
// behind the common words.
std::vector<std::string> LoadVocabulary(std::mt19937& random) {
  std::ifstream in(kWordList);
  if (!in) {
    std::fprintf(stderr, "%s is missing: install wamerican (tools/setup.sh)\n",
                 kWordList);
    std::abort();
  }
  std::set<std::string> common(std::begin(kCommonWords), std::end(kCommonWords));
  std::vector<std::string> words;
  std::string line;
  while (std::getline(in, line)) {
    // Common words are skipped because they are put in front later; keeping them would give a word
    // two ranks. Single letters from the list are dropped too, so "a" and "q" come only from the
    // common words.
    if (line.size() < 2 || common.count(line) != 0) continue;
    // Leaves out capitals, apostrophes and accented letters, so that a word is one token for FTS5
    // as well as for LowerWords, and can stand in a MATCH expression without quoting.
    if (std::all_of(line.begin(), line.end(),
                    [](char c) { return c >= 'a' && c <= 'z'; })) {
      words.push_back(line);
    }
  }
  // The word list is alphabetical; without the shuffle the skew would favour words from the start
  // of the alphabet.
  std::shuffle(words.begin(), words.end(), random);
  // Goes in after the shuffle, so that the common words keep their order and take the lowest
  // ranks: "the" is rank 0 and is drawn most often.
  words.insert(words.begin(), std::begin(kCommonWords), std::end(kCommonWords));
  return words;
}

// One query as typed, and its shape.
struct TypedQuery {
  std::string text;
  int shape = 0;  // 1, 2, 3 (three letters or more), 4 (two words)
};

class Corpus {
 public:
  // Everything is drawn from one generator with a fixed seed, so for a given word list and
  // standard library the texts and queries repeat from run to run. The order of draws is part of
  // the data: adding, removing or moving one changes everything generated after it. Only the
  // timestamps vary, since they count back from the current time.
  Corpus() : random_(20240611) {
    vocabulary_ = LoadVocabulary(random_);
    // The exponent sets the skew. At 1.0 the first word is ten times as likely as the tenth; at
    // 0.8, used for names, the first is about six times as likely as the tenth.
    const Zipf words(vocabulary_.size(), 1.0);
    const Zipf first_names(std::size(kFirstNames), 0.8);
    const Zipf last_names(std::size(kLastNames), 0.8);
    auto text = [&](int n) {
      std::string out;
      for (int i = 0; i < n; ++i) {
        if (i > 0) out += ' ';
        out += vocabulary_[words(random_)];
      }
      return out;
    };
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    constexpr int64_t kDay = 86400LL * 1000000;
    // Both bounds are included, so titles and phrases have two to five words.
    std::uniform_int_distribution<int> few(2, 5);
    std::uniform_real_distribution<double> unit(0, 1);

    for (int i = 0; i < kPeople; ++i) {
      User user;
      user.set_id(Id("user", i));
      user.set_first_name(kFirstNames[first_names(random_)]);
      user.set_name(user.first_name() + " " + kLastNames[last_names(random_)]);
      Contact contact;
      // Later people keep an empty contact without an id, which is how BuildIndex tells the two
      // cases apart.
      if (i < kContacts) {
        contact.set_id(Id("cont", i));
        contact.set_user_id(user.id());
        contact.set_affinity(unit(random_) * 3);
      }
      people_.push_back({user, contact});
      AddText(user.id(), user.name());
    }
    for (int i = 0; i < kThreads; ++i) {
      Thread thread;
      thread.set_id(Id("aaaA", i));
      thread.set_thread_class(proto::threads::ThreadEnum::DOCUMENT);
      // The cast comes before the multiplication, so ages are whole days from 0 to 699.
      thread.set_updated_usec(now - static_cast<int64_t>(unit(random_) * 700) * kDay);
      thread.mutable_inbox_record()->set_effective_title(
          Capitalized(text(few(random_))));
      std::string body = thread.inbox_record().effective_title();
      auto* search = thread.mutable_search_data();
      // About one thread in five gets a last-opened time. Here the cast covers the whole product,
      // so the time falls anywhere within the past 60 days rather than on whole days.
      if (unit(random_) < 0.2) {
        search->mutable_self_interaction()->set_last_opened_usec(
            now - static_cast<int64_t>(unit(random_) * 60 * kDay));
      }
      for (int p = 0; p < kPhrasesPerThread; ++p) {
        auto* phrase = search->add_phrases();
        const int n = few(random_);
        phrase->set_phrase(text(n));
        phrase->set_score(static_cast<float>(unit(random_)));
        // One equal weight for each word of the phrase, adding up to about 1: a phrase of four
        // words gets 0.25 four times.
        for (int w = 0; w < n; ++w) phrase->add_weights(1.0f / n);
        // The title and all phrases form the single FTS5 row of this thread. CheckResults also
        // looks for typed prefixes in this text, so it has to contain every text that our index
        // can match.
        body += " " + phrase->phrase();
      }
      threads_.push_back(thread);
      AddText(thread.id(), body);
    }
    for (int i = 0; i < kFolders; ++i) {
      Folder folder;
      folder.set_id(Id("fold", i));
      // One word fewer than a thread title, so one to four; a folder may therefore have a
      // single-word title.
      folder.set_title(Capitalized(text(few(random_) - 1)));
      folders_.push_back(folder);
      AddText(folder.id(), folder.title());
    }
    // Has to come last: it picks from the finished list of ids and looks titles up in the finished
    // threads.
    MakeQueries();
  }

  // Feeds the index the same entries that AddText recorded, one update for each. It changes
  // nothing in the corpus, so BM_Build can call it for a new index in every round.
  void BuildIndex(Autocomplete* index) const {
    for (const auto& [user, contact] : people_) {
      if (contact.has_id()) {
        index->Update(user, contact);
      } else {
        index->Update(user);
      }
    }
    for (const Thread& thread : threads_) index->Update(thread, false);
    for (const Folder& folder : folders_) index->Update(folder);
  }

  // FTS5 rows: the row id is the place in ids().
  const std::vector<std::string>& ids() const { return ids_; }
  const std::vector<std::string>& texts() const { return texts_; }
  // Throws if the id isn't in the corpus, so an unknown id in a search result can't pass the check
  // unnoticed.
  const std::string& TextOf(const std::string& id) const {
    return texts_[row_of_.at(id)];
  }
  const std::vector<TypedQuery>& queries() const { return queries_; }

 private:
  // A four-character prefix and seven digits make eleven characters. MakeQueries relies on this
  // layout to turn a thread id back into its place in threads_.
  static std::string Id(const std::string& prefix, int n) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%s%07d", prefix.c_str(), n);
    return buffer;
  }

  // Keeps the three containers in step: the row number is taken before the push, so it equals the
  // index at which the id and the text land. Ids must be unique, or the earlier row could no
  // longer be found by its id.
  void AddText(const std::string& id, const std::string& text) {
    row_of_[id] = ids_.size();
    ids_.push_back(id);
    texts_.push_back(text);
  }

  // Names and titles typed keystroke by keystroke, each drawn from the whole
  // corpus (people, threads and folders in their proportions).
  void MakeQueries() {
    // The upper bound is included, hence the minus one.
    std::uniform_int_distribution<size_t> pick(0, ids_.size() - 1);
    for (int n = 0; n < kTypedTexts; ++n) {
      const std::string& id = ids_[pick(random_)];
      std::string typed;
      // A thread's stored text also holds its phrases, so the typed words come from the title
      // alone. The digits after the prefix are the thread's index: "aaaA0000123" leads to
      // threads_[123].
      if (id.compare(0, 4, "aaaA") == 0) {
        typed = threads_[std::stoi(id.substr(4))].inbox_record().effective_title();
      } else {
        typed = TextOf(id);
      }
      const std::vector<std::string> words = LowerWords(typed);
      // The title "Plan" gives "p", "pl", "pla" and "plan", with shapes 1, 2, 3 and 3. Reading
      // words[0] needs at least one word, which holds because every name, title and folder is
      // generated with one or more.
      for (size_t k = 1; k <= words[0].size(); ++k) {
        queries_.push_back({words[0].substr(0, k), static_cast<int>(std::min<size_t>(k, 3))});
      }
      if (words.size() < 2) continue;
      // "Mary Lee" gives "mary l", "mary le" and "mary lee"; a second word shorter than three
      // letters gives fewer queries.
      for (size_t k = 1; k <= std::min<size_t>(3, words[1].size()); ++k) {
        queries_.push_back({words[0] + " " + words[1].substr(0, k), 4});
      }
    }
  }

  std::mt19937 random_;
  std::vector<std::string> vocabulary_;
  std::vector<std::pair<User, Contact>> people_;
  std::vector<Thread> threads_;
  std::vector<Folder> folders_;
  std::vector<std::string> ids_;
  std::vector<std::string> texts_;
  std::unordered_map<std::string, size_t> row_of_;
  std::vector<TypedQuery> queries_;
};

// Built on the first call and never freed. The references it hands out, and the text bytes that
// NewFts5 binds without copying, therefore stay valid for the whole process.
const Corpus& TheCorpus() {
  static const Corpus* corpus = new Corpus();
  return *corpus;
}

std::unique_ptr<Autocomplete> NewIndex() {
  return std::make_unique<Autocomplete>(proto::rollouts::RolloutState(),
                                        kSelfId);
}

// Accepts the three codes that SQLite uses for success: done with a call, a row ready, and no more
// rows. Anything else ends the process, because timings taken after a failed statement would mean
// nothing.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

// Builds and fills the whole table; the caller owns the returned connection. BM_Build closes its
// own each round, while TheEngines keeps one open.
sqlite3* NewFts5() {
  sqlite3* db = nullptr;
  Check(sqlite3_open(":memory:", &db), db);
  Check(sqlite3_exec(db,
                     "CREATE VIRTUAL TABLE docs USING fts5(body, "
                     "prefix='1 2 3');",
                     nullptr, nullptr, nullptr),
        db);
  // One transaction around all rows; otherwise every insert would commit by itself and the build
  // time would mostly measure commits.
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO docs(rowid, body) VALUES (?, ?)",
                           -1, &insert, nullptr),
        db);
  const std::vector<std::string>& texts = TheCorpus().texts();
  for (size_t row = 0; row < texts.size(); ++row) {
    // Row ids start at 0 and equal the index in texts(), which lets CheckResults turn a row back
    // into an id.
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(row));
    // SQLITE_STATIC tells SQLite not to copy the bytes; they belong to the corpus, which outlives
    // the statement.
    sqlite3_bind_text(insert, 2, texts[row].data(),
                      static_cast<int>(texts[row].size()), SQLITE_STATIC);
    Check(sqlite3_step(insert), db);
    // A statement has to be reset after stepping before new values can be bound to it.
    sqlite3_reset(insert);
  }
  // An unfinalized statement would make the later sqlite3_close refuse to close the connection.
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  return db;
}

// Bytes the allocator hands out at this moment.
size_t HeapBytes() {
  const struct mallinfo2 info = mallinfo2();
  // Adds the blocks served by mmap to those in use on the heap, since glibc counts large
  // allocations separately.
  return info.uordblks + info.hblkhd;
}

double ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now() - start)
      .count();
}

// Takes the values by copy, so sorting leaves the caller's samples in order. It picks the nearest
// sample without interpolating: for ten values and 0.9 the position is 0.9 * 9 + 0.5 = 8.6, cut to
// index 8. No values give 0.
double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(fraction * (values.size() - 1) + 0.5);
  return values[at];
}

// The index both benchmarks below query, and FTS5's database beside it.
struct Engines {
  std::unique_ptr<Autocomplete> index;
  sqlite3* db = nullptr;
};

// Built once, on the first query benchmark, and shared by the later ones, so the cost of building
// stays out of the query figures. Never freed.
Engines& TheEngines() {
  static Engines* engines = [] {
    auto* built = new Engines;
    built->index = NewIndex();
    TheCorpus().BuildIndex(built->index.get());
    built->db = NewFts5();
    return built;
  }();
  return *engines;
}

// "ab cd" -> "ab* cd*": every term a prefix, all terms required.
std::string Fts5Match(const std::string& query) {
  // Expects lower-case words with single spaces between them, as MakeQueries produces. FTS5
  // recognizes its operators only in capitals, so a typed "and" or "or" stays an ordinary term.
  std::string out;
  for (char c : query) {
    if (c == ' ') {
      out += "* ";
    } else {
      out.push_back(c);
    }
  }
  return out + "*";
}

class Statement {
 public:
  // Prepares the SQL once so that repeated runs leave out its compilation. The first parameter
  // must be the match text; a second one, if present, is the row limit.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    Check(sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr), db);
  }
  ~Statement() { sqlite3_finalize(statement_); }

  // Runs the statement for `match` (and the limit, when it takes one) and
  // passes each row's first column.
  template <typename F>
  void Run(const std::string& match, F&& row) {
    // The text isn't copied, so it must stay alive until the stepping below has finished; the
    // caller's string does, as it is passed by reference.
    sqlite3_bind_text(statement_, 1, match.data(),
                      static_cast<int>(match.size()), SQLITE_STATIC);
    // The counting query has only the match parameter, and binding a second one to it would be an
    // error.
    if (sqlite3_bind_parameter_count(statement_) > 1) {
      sqlite3_bind_int(statement_, 2, kLimit);
    }
    int rc;
    while ((rc = sqlite3_step(statement_)) == SQLITE_ROW) {
      row(sqlite3_column_int64(statement_, 0));
    }
    // The loop also ends on an error, so the last code is checked here to tell a finished result
    // from a failed one.
    Check(rc, db_);
    // Readies the statement for the next match text; without this the next bind would fail.
    sqlite3_reset(statement_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// FTS5's bm25 gives better matches lower values, so the plain ascending order puts the best first.
constexpr char kRankedSql[] =
    "SELECT rowid FROM docs WHERE docs MATCH ? ORDER BY bm25(docs) LIMIT ?";

// Uses the same types, limit and match types as the timed search in BM_Query, so what is checked
// is what gets measured. Results arrive in groups and are flattened into one list.
std::vector<std::string> OurIds(Autocomplete& index, const std::string& query) {
  proto::autocomplete::Results results;
  index.Search(query, &results, kTypes, kLimit, nullptr, &kMatchTypes);
  std::vector<std::string> ids;
  for (const auto& group : results.results()) {
    for (const auto& entry : group.entries()) ids.push_back(entry.id());
  }
  return ids;
}

// Aborts unless our results agree with FTS5's for every distinct query.
void CheckResults(Engines& engines) {
  const Corpus& corpus = TheCorpus();
  Statement count(engines.db, "SELECT count(*) FROM docs WHERE docs MATCH ?");
  Statement ranked(engines.db, kRankedSql);
  std::set<std::string> done;
  for (const TypedQuery& query : corpus.queries()) {
    // Different names and titles share their first letters, so the same text occurs many times;
    // each is checked once.
    if (!done.insert(query.text).second) continue;
    const std::string match = Fts5Match(query.text);
    int64_t matches = 0;
    // Counting returns a single row whose first column is the total, not a row id.
    count.Run(match, [&](int64_t n) { matches = n; });
    std::set<std::string> theirs;
    ranked.Run(match, [&](int64_t row) { theirs.insert(corpus.ids()[row]); });
    const std::vector<std::string> ours = OurIds(*engines.index, query.text);
    // With 37 matches ours must hold ten entries, with four exactly four. A missing match or an
    // extra one fails here.
    bool ok = static_cast<int64_t>(ours.size()) == std::min<int64_t>(kLimit, matches);
    const std::vector<std::string> terms = LowerWords(query.text);
    for (const std::string& id : ours) {
      const std::vector<std::string> words = LowerWords(corpus.TextOf(id));
      for (const std::string& term : terms) {
        // Each typed term must begin some word of the entry's text. A word shorter than the term
        // compares as unequal, so it doesn't count as a match.
        ok = ok && std::any_of(words.begin(), words.end(), [&](const std::string& w) {
               return w.compare(0, term.size(), term) == 0;
             });
      }
    }
    // Above the limit the two engines may rank differently and rightly return different entries,
    // so the sets are compared only when everything fits.
    if (matches <= kLimit) {
      ok = ok && std::set<std::string>(ours.begin(), ours.end()) == theirs;
    }
    if (!ok) {
      std::fprintf(stderr, "results differ for \"%s\": ours %zu, FTS5 %lld\n",
                   query.text.c_str(), ours.size(),
                   static_cast<long long>(matches));
      std::abort();
    }
  }
}

void BM_Build(benchmark::State& state) {
  // Builds the corpus before the loop, so that neither the first timing nor the first heap reading
  // includes it.
  TheCorpus();
  std::vector<double> ours;
  std::vector<double> theirs;
  double our_bytes = 0;
  double their_bytes = 0;
  auto build_ours = [&] {
    const size_t before = HeapBytes();
    auto start = std::chrono::steady_clock::now();
    std::unique_ptr<Autocomplete> index = NewIndex();
    TheCorpus().BuildIndex(index.get());
    ours.push_back(ElapsedMs(start));
    // Read while the index is still alive, so the difference is what it holds after building,
    // without temporary memory already freed. Each round overwrites the figure, and the last one
    // is reported.
    our_bytes = static_cast<double>(HeapBytes() - before);
  };
  auto build_theirs = [&] {
    const size_t before = HeapBytes();
    auto start = std::chrono::steady_clock::now();
    sqlite3* db = NewFts5();
    theirs.push_back(ElapsedMs(start));
    their_bytes = static_cast<double>(HeapBytes() - before);
    // Closed after the time and heap readings, so closing isn't measured and the next round
    // doesn't start with this database still in memory.
    sqlite3_close(db);
  };
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) {
      build_ours();
      build_theirs();
    } else {
      build_theirs();
      build_ours();
    }
    ours_first = !ours_first;
  }
  const double our_ms = Percentile(ours, 0.5);
  const double their_ms = Percentile(theirs, 0.5);
  state.counters["ms"] = our_ms;
  state.counters["fts5_ms"] = their_ms;
  state.counters["ratio"] = our_ms / their_ms;
  state.counters["MB"] = our_bytes / 1e6;
  state.counters["fts5_MB"] = their_bytes / 1e6;
  state.counters["entries"] = kPeople + kThreads + kFolders;
}
// An even count lets each engine go first equally often. With four samples the reported median is
// the third smallest, as Percentile rounds up here.
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond)->Iterations(4);

const char* ShapeName(int shape) {
  switch (shape) {
    case 1:
      return "1 letter";
    case 2:
      return "2 letters";
    case 3:
      return "3+ letters";
    default:
      return "two words";
  }
}

void BM_Query(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  Engines& engines = TheEngines();
  // A static initializer runs once, so the check happens before the first timed query and isn't
  // repeated for the other shapes. The comma expression only gives the void call a value to store.
  static const bool checked = (CheckResults(engines), true);
  (void)checked;
  std::vector<std::string> queries;
  for (const TypedQuery& query : TheCorpus().queries()) {
    if (query.shape == shape) queries.push_back(query.text);
  }
  std::vector<std::string> matches;
  // Match expressions are prepared here, outside the timing, so FTS5 isn't charged for rewriting
  // the typed text.
  for (const std::string& query : queries) matches.push_back(Fts5Match(query));
  Statement ranked(engines.db, kRankedSql);
  Autocomplete& index = *engines.index;

  std::vector<double> ours;
  std::vector<double> theirs;
  int64_t rows = 0;
  // Times each query on its own, so the percentiles describe single queries rather than block
  // averages. Creating the result message is inside the span; destroying it is not.
  auto run_ours = [&](size_t begin, size_t end) {
    for (size_t q = begin; q < end; ++q) {
      auto start = std::chrono::steady_clock::now();
      proto::autocomplete::Results results;
      index.Search(queries[q], &results, kTypes, kLimit, nullptr,
                   &kMatchTypes);
      ours.push_back(ElapsedMs(start) * 1000);
      benchmark::DoNotOptimize(results);
    }
  };
  auto run_theirs = [&](size_t begin, size_t end) {
    for (size_t q = begin; q < end; ++q) {
      auto start = std::chrono::steady_clock::now();
      // The span covers binding, reading every row and the reset. The rows are only counted, with
      // no lookup of ids.
      ranked.Run(matches[q], [&](int64_t) { ++rows; });
      theirs.push_back(ElapsedMs(start) * 1000);
    }
  };
  bool ours_first = true;
  for (auto _ : state) {
    for (size_t begin = 0; begin < queries.size(); begin += kQueryBlock) {
      // The last block may be shorter: 100 queries run as four blocks of 24 and one of 4.
      const size_t end = std::min(queries.size(), begin + kQueryBlock);
      if (ours_first) {
        run_ours(begin, end);
        run_theirs(begin, end);
      } else {
        run_theirs(begin, end);
        run_ours(begin, end);
      }
      ours_first = !ours_first;
    }
  }
  // The samples of all rounds are pooled, so each query contributes three values to each engine's
  // percentiles.
  const double median = Percentile(ours, 0.5);
  const double p90 = Percentile(ours, 0.9);
  const double fts5_median = Percentile(theirs, 0.5);
  const double fts5_p90 = Percentile(theirs, 0.9);
  state.counters["queries"] = static_cast<double>(queries.size());
  state.counters["median_us"] = median;
  state.counters["p90_us"] = p90;
  state.counters["fts5_median_us"] = fts5_median;
  state.counters["fts5_p90_us"] = fts5_p90;
  state.counters["ratio_median"] = median / fts5_median;
  state.counters["ratio_p90"] = p90 / fts5_p90;
  state.SetLabel(ShapeName(shape));
}
// The argument is the shape number from TypedQuery. The benchmark's own time covers both engines
// together, so the counters are the figures to compare.
BENCHMARK(BM_Query)->DenseRange(1, 4)->Iterations(kRounds)->Unit(benchmark::kMillisecond);

// One text of 100,000 distinct words, as a user's name and as a thread's
// title: indexing must stay linear in the number of words.
void BM_LongText(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 100000; ++i) {
    std::string word;
    // Writes i in base 26 with the lowest digit first, so no two numbers give the same word: 0
    // becomes "a", 25 "z" and 26 "ab". With the "x" added below, those words are "ax", "zx" and
    // "abx".
    for (int n = i; ; n /= 26) {
      word.push_back(static_cast<char>('a' + n % 26));
      if (n < 26) break;
    }
    text += (i == 0 ? "" : " ") + word + "x";
  }
  // Argument 0 indexes the text as a user's name, argument 1 as a thread's title.
  const bool thread_text = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Autocomplete> index = NewIndex();
    state.ResumeTiming();
    if (thread_text) {
      Thread thread;
      thread.set_id("aaaAlongtxt");
      thread.set_updated_usec(1);
      thread.mutable_inbox_record()->set_effective_title(text);
      index->Update(thread, false);
    } else {
      User user;
      user.set_id("userlongtxt");
      user.set_name(text);
      index->Update(user);
    }
    state.PauseTiming();
    // Destroys the index while the clock is stopped; left to the end of the loop body, freeing
    // 100,000 words would count as indexing time.
    index.reset();
    state.ResumeTiming();
  }
  state.SetLabel(thread_text ? "thread title" : "user name");
}
BENCHMARK(BM_LongText)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace syncer
