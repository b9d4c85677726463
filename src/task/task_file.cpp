// Task file reader: one read of the whole text, then one pass per token, the token tested
// against the keyword table's rows in order and each keyword's values taken by its handler
// (units: bytes for names and the text).

#include "task/task.h"

#include <cerrno>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/base.h"  // Fail, kExitPlan, IsNamedPipe, DiagnoseAt, OwnedFile

constexpr size_t kChunkBytes = 65536;  // what one read of the task asks for

// Appends the rest of `file` to `text`, a chunk at a time, until its end or until the text is
// longer than a task may be. A directory shows itself by a read error.
static bool ReadToEnd(FILE* file, std::vector<char>& text)
{
    while (static_cast<int64_t>(text.size()) <= kMaxTaskBytes) {
        size_t had = text.size();
        text.resize(had + kChunkBytes);
        size_t got = std::fread(text.data() + had, 1, kChunkBytes, file);
        text.resize(had + got);
        if (got < kChunkBytes) {
            break;
        }
    }
    return std::ferror(file) == 0;
}

// The size a seek reports for `file`, or -1 when it cannot seek.
static int64_t SeekSize(FILE* file)
{
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return -1;
    }
    long end_bytes = std::ftell(file);
    if (end_bytes < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        return -1;
    }
    return end_bytes;
}

// Fills `text` with the task file and its terminator, and returns the bytes read. Standard
// input (kStdinPath) is read to its end, as a pipe has no size to seek for; it is not ours to
// close. A file is measured by a seek first, so that one far too long is refused unread, and
// read to its end, so that one grown since the seek still shows as too long. Ends the run when
// the file cannot be opened or read, or holds more than kMaxTaskBytes.
static int64_t ReadTaskText(const char* task_path, std::vector<char>& text)
{
    text.clear();
    int64_t size_bytes = 0;
    if (std::strcmp(task_path, kStdinPath) == 0) {
        if (!ReadToEnd(stdin, text)) {
            Fail(kExitPlan, "Cannot read the task from standard input\n");
        }
    } else {
        OwnedFile file(IsNamedPipe(task_path) ? nullptr : std::fopen(task_path, "rb"));
        size_bytes = file == nullptr ? -1 : SeekSize(file.get());
        bool read = size_bytes >= 0;
        if (read && size_bytes <= kMaxTaskBytes) {
            // Room for the last chunk's read too: the text is never moved, which would leave a
            // freed block of its size in the heap for the rest of the run.
            text.reserve(static_cast<size_t>(size_bytes) + kChunkBytes + 1);
            read = ReadToEnd(file.get(), text);
        } else if (read) {
            char probe[64];  // a directory reports a size too, and fails its first read
            read = std::fread(probe, 1, sizeof probe, file.get()) > 0 || !std::ferror(file.get());
        }
        if (!read) {
            file.reset();
            Fail(kExitPlan, "Cannot find file %s that holds your instructions\n", task_path);
        }
    }
    const auto read_bytes = static_cast<int64_t>(text.size());
    if (size_bytes > kMaxTaskBytes || read_bytes > kMaxTaskBytes) {
        Fail(kExitPlan, "Task file %s is longer than %lld bytes\n", task_path,
             static_cast<long long>(kMaxTaskBytes));
    }
    text.push_back('\0');  // the terminator
    return read_bytes;
}

// Tab, line feed and carriage return part tokens; everything else, blanks included,
// belongs to one.
static bool IsSeparator(char c)
{
    return c == '\t' || c == '\n' || c == '\r';
}

// Where the reader stands in the text, and the line it is on (from 1).
struct Cursor {
    char* text;
    int64_t at = 0;
    int32_t line = 1;                // the line of text[at]
    int32_t token_line = 0;          // the line of the token NextToken returned last
    bool line_start = true;          // no token yet on the line of text[at]
    bool token_starts_line = false;  // the token NextToken returned last is its line's first
};

static void Step(Cursor& c)
{
    if (c.text[c.at] == '\n') {
        c.line++;
        c.line_start = true;
    }
    c.at++;
}

// The next token, terminated in place; nullptr once the text is used up. Never moves past
// the text's terminator, so a call after the end reads nothing.
static char* NextToken(Cursor& c)
{
    while (IsSeparator(c.text[c.at])) {
        Step(c);
    }
    if (c.text[c.at] == '\0') {
        return nullptr;
    }
    char* token = c.text + c.at;
    c.token_line = c.line;
    c.token_starts_line = c.line_start;
    c.line_start = false;
    while (c.text[c.at] != '\0' && !IsSeparator(c.text[c.at])) {
        c.at++;
    }
    if (c.text[c.at] != '\0') {
        Step(c);
        c.text[c.at - 1] = '\0';
    }
    return token;
}

// True when the token after the cursor is `word`; reads without moving or terminating it.
static bool NextTokenIs(const Cursor& c, const char* word)
{
    int64_t at = c.at;
    while (IsSeparator(c.text[at])) {
        at++;
    }
    size_t length = std::strlen(word);
    if (std::strncmp(c.text + at, word, length) != 0) {
        return false;
    }
    at += static_cast<int64_t>(length);
    while (c.text[at] == ' ') {
        at++;  // the blank-written form of the word
    }
    return c.text[at] == '\0' || IsSeparator(c.text[at]);
}

bool IsWord(const char* token, const char* word)
{
    size_t length = std::strlen(word);
    if (std::strncmp(token, word, length) != 0) {
        return false;
    }
    const char* rest = token + length;
    while (*rest == ' ') {
        rest++;
    }
    return *rest == '\0';
}

// True when there is a token and it is `word`.
static bool TokenIs(const char* token, const char* word)
{
    // The first bytes first: a token is tested against every keyword, and most differ there.
    return token != nullptr && token[0] == word[0] && std::strcmp(token, word) == 0;
}

// Rounds to single precision as the hardware does, without converting a value that lies
// beyond float's range: from the midpoint between the largest float and 2^128 on, the
// result is infinity, and below it the largest float.
static float ToSingle(double value)
{
    constexpr double kOverflowFrom = 0x1.ffffffp127;
    if (value >= kOverflowFrom) {
        return HUGE_VALF;
    }
    if (value <= -kOverflowFrom) {
        return -HUGE_VALF;
    }
    if (value > static_cast<double>(FLT_MAX)) {
        return FLT_MAX;
    }
    if (value < -static_cast<double>(FLT_MAX)) {
        return -FLT_MAX;
    }
    return static_cast<float>(value);  // NaN stays NaN
}

// Length of a "src" or "dest" name, or -1 when it is too short or missing.
static int64_t NameBytes(const char* name)
{
    if (name == nullptr) {
        return -1;
    }
    int64_t bytes = static_cast<int64_t>(std::strlen(name));
    return bytes < kMinNameBytes ? -1 : bytes;
}

// What the reader knows besides the text: where it stands, the token in hand and what its
// diagnostics need.
struct Reader {
    Cursor cursor;
    TaskFile& task;
    char* token = nullptr;                 // the token in hand; nullptr: the text is used up
    int32_t at = 0;                        // the line of the token in hand
    int32_t quiet_line = 0;                // a line explained already: its tokens are not reported
    int32_t given_at[kKeywordCount] = {};  // where the current entry got each keyword; 0: not yet
    int32_t task_given_at[kKeywordCount] = {};  // where a task-wide keyword was given; 0: not yet
    bool has_dest = false;                      // a "dest" has been read
    int32_t errors = 0;                         // keywords taken as values: the run ends once read
    // The pieces of a token that a keyword and blanks began ("xf 200 1"), handed out before
    // the cursor moves on; all on the cursor's token_line.
    std::vector<char*> pieces = {};
    size_t piece_at = 0;
};

// A token that begins with a keyword followed by blanks, cut in place into the keyword and
// its values; the values wait in r.pieces. Other tokens are returned as they are.
static char* SplitAtBlanks(Reader& r, char* token);

// The next token: a waiting piece, else the cursor's next token (split when a keyword and
// blanks begin it); nullptr once the text is used up.
static char* ReadToken(Reader& r)
{
    if (r.piece_at < r.pieces.size()) {
        r.cursor.token_starts_line = false;
        return r.pieces[r.piece_at++];
    }
    char* token = NextToken(r.cursor);
    return token == nullptr ? nullptr : SplitAtBlanks(r, token);
}

// True when the next token is `word`, without taking it.
static bool NextIs(const Reader& r, const char* word)
{
    if (r.piece_at < r.pieces.size()) {
        return IsWord(r.pieces[r.piece_at], word);
    }
    return NextTokenIs(r.cursor, word);
}

// The entry that values go to: the last one opened; none before the first "src".
static TaskEntry* CurrentEntry(Reader& r)
{
    return r.task.entries.empty() ? nullptr : &r.task.entries.back();
}

// The next token as the value of `keyword` (found on `line`; `what` names the value in
// messages), on its line or a later one. None at the end of the text is a warning; a keyword
// is an error, which ends the run once the whole task is read.
static char* TakeValue(Reader& r, int32_t keyword, int32_t line, const char* what)
{
    const char* name = KeywordText(keyword);
    char* value = ReadToken(r);
    if (value == nullptr) {
        DiagnoseAt(Severity::kWarning, line, "\"%s\" has no %s: the task ends", name, what);
        return nullptr;
    }
    int32_t value_line = r.cursor.token_line;
    int32_t swallowed = KeywordOf(value);
    if (swallowed >= 0) {
        DiagnoseAt(Severity::kError, line,
                   "\"%s\" has no %s: it would take the keyword \"%s\" of line %" PRId32
                   " as its %s",
                   name, what, value, value_line, what);
        r.errors++;
        // The reading goes on only to list the task's other mistakes: a keyword later in the
        // keyword table still acts on the tokens after it; one earlier, or any after "dest",
        // is passed over with its line.
        if (swallowed <= keyword || keyword == kDest) {
            r.quiet_line = value_line;
        }
    }
    return value;
}

// Notes that the current entry got `keyword` on `line`; warns when there is no entry yet, or
// when the entry had it already.
static void NoteGiven(Reader& r, int32_t keyword, int32_t line)
{
    const char* name = KeywordText(keyword);
    if (r.task.entries.empty()) {
        DiagnoseAt(Severity::kWarning, line, "\"%s\" comes before the first \"%s\"; it is ignored",
                   name, KeywordText(kSrc));
        return;
    }
    if (r.given_at[keyword] != 0) {
        DiagnoseAt(Severity::kWarning, line,
                   "\"%s\" is given again for the entry of line %" PRId32 " (first on line %" PRId32
                   "); the later value counts",
                   name, r.task.entries.back().line, r.given_at[keyword]);
    }
    r.given_at[keyword] = line;
}

// A name with a blank at either end is seldom meant: the blank is part of the name.
static void CheckName(const char* name, int64_t bytes, int32_t line)
{
    if (name[0] == ' ' || name[bytes - 1] == ' ') {
        DiagnoseAt(Severity::kWarning, line, "the name %s %s with a blank, which is part of it",
                   Quote(name).text, name[0] == ' ' ? "begins" : "ends");
    }
}

// A level the reader leaves out: not below +24 dB in single precision, or not a number.
static void WarnLevel(const char* value, float level, double kept_db, int32_t line)
{
    if (KeywordOf(value) >= 0) {
        return;  // taken as a value by mistake: warned of already
    }
    DiagnoseAt(Severity::kWarning, line, "level %s %s and is ignored; the level stays %.3f dB",
               Quote(value).text, level == level ? "is not below +24 dB" : "is not a number",
               kept_db);
}

// The start of the text: a UTF-8 byte-order mark is stepped over, and a NUL byte, which ends
// the text, is reported with the bytes it hides.
static void CheckText(Cursor& c, int64_t read_bytes)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.text);
    if (read_bytes >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        c.at = 3;
        DiagnoseAt(Severity::kWarning, 1, "a UTF-8 byte-order mark starts the text; it is skipped");
    }
    auto text_bytes = static_cast<int64_t>(std::strlen(c.text));
    if (text_bytes < read_bytes) {
        int32_t line = 1;
        for (int64_t i = 0; i < text_bytes; i++) {
            line += c.text[i] == '\n' ? 1 : 0;
        }
        bool utf16 = read_bytes >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) ||
                                         (bytes[0] == 0xFE && bytes[1] == 0xFF));
        DiagnoseAt(Severity::kWarning, line,
                   "a NUL byte ends the text here; the %lld bytes from it on are ignored%s",
                   static_cast<long long>(read_bytes - text_bytes),
                   utf16 ? " (the file is UTF-16 text: save it as UTF-8)" : "");
    }
}

// ---------------------------------------------------------------------------------------
// The keyword table. A handler takes its keyword's values after the keyword in hand (on line
// r.at) into the current entry and leaves its last value token in hand, for the keywords after
// it in the table; it returns that token (nullptr at the end of the text).

struct KeywordRow;
using TakeKeyword = char* (*)(Reader& r, const KeywordRow& keyword);

struct KeywordRow {
    Keyword id;               // its place in the table
    const char* text;         // as written in the task file
    TakeKeyword take;         // its handler
    double TaskEntry::*time;  // the time field that TakeTime fills; nullptr for the others
    // After the keyword and blanks in one token: true, the rest as written is its one value
    // (a name: "src my take.wav"); false, the rest is split at runs of blanks ("xf 200 1").
    bool takes_rest;
};

// "src": opens a new entry with the name as its source.
static char* TakeSource(Reader& r, const KeywordRow& keyword)
{
    int32_t src_line = r.at;
    char* name = TakeValue(r, keyword.id, src_line, "name");
    r.at = r.cursor.token_line;
    SetDiagnosticLine(src_line);  // where a refusal below points
    const auto number = static_cast<int32_t>(r.task.entries.size()) + 1;
    if (number > kMaxEntries) {
        Fail(kExitPlan, "More than %i source tracks in task file\n", kMaxEntries);
    }
    int64_t bytes = NameBytes(name);
    if (bytes < 0) {
        // This line has no line break of its own: scripts read it as it stands.
        Fail(kExitPlan, "Source track %i appears to be too short or missing", number);
    }
    if (bytes > kMaxNameBytes) {
        Fail(kExitPlan, "Source track %i name is longer than %lld bytes\n", number,
             static_cast<long long>(kMaxNameBytes));
    }
    CheckName(name, bytes, src_line);
    r.task.entries.push_back(TaskEntry{.source_path = name, .line = src_line});
    std::fill(std::begin(r.given_at), std::end(r.given_at), 0);
    return name;
}

// The one value of the keyword in hand, with the keyword noted as given by `note` (to the
// current entry, or to the task); nullptr at the end of the text. `key_line`: the keyword's
// line.
static char* TakeNotedValue(Reader& r, Keyword id, int32_t& key_line,
                            void (*note)(Reader&, int32_t, int32_t))
{
    key_line = r.at;
    char* token = TakeValue(r, id, key_line, "value");
    r.at = r.cursor.token_line;
    if (token != nullptr) {
        note(r, id, key_line);
    }
    return token;
}

// The one value of an entry's keyword.
static char* TakeOneValue(Reader& r, Keyword id, int32_t& key_line)
{
    return TakeNotedValue(r, id, key_line, NoteGiven);
}

// "xin", "xout", "trim": one time value, stored in the keyword's field of the entry.
static char* TakeTime(Reader& r, const KeywordRow& keyword)
{
    int32_t key_line = 0;
    char* token = TakeOneValue(r, keyword.id, key_line);
    TaskEntry* row = CurrentEntry(r);
    if (token != nullptr && row != nullptr) {
        row->*keyword.time = ReadTime({.token = token, .keyword = keyword.id, .line = key_line},
                                      r.task.time_in_samples);
    }
    return token;
}

// "ins": a time value, or kAppendWord for "right after the previous entry".
static char* TakeInsert(Reader& r, const KeywordRow& keyword)
{
    int32_t key_line = 0;
    char* token = TakeOneValue(r, keyword.id, key_line);
    TaskEntry* row = CurrentEntry(r);
    if (token != nullptr && row != nullptr) {
        row->append = IsWord(token, kAppendWord);
        if (!row->append) {
            row->insert_point = ReadTime({.token = token, .keyword = keyword.id, .line = key_line},
                                         r.task.time_in_samples);
        }
    }
    return token;
}

// "lvl": a level in dB, kept in single precision when it is below kLevelCeilingDb.
static char* TakeLevel(Reader& r, const KeywordRow& keyword)
{
    int32_t key_line = 0;
    char* token = TakeOneValue(r, keyword.id, key_line);
    TaskEntry* row = CurrentEntry(r);
    if (token != nullptr && row != nullptr) {
        float level =
            ToSingle(ReadNumber({.token = token, .keyword = keyword.id, .line = key_line}));
        if (level < kLevelCeilingDb) {  // false for NaN too
            row->level_db = static_cast<double>(level);
        } else {
            WarnLevel(token, level, row->level_db, key_line);
        }
    }
    return token;
}

// The "xf" type token as a curve: 0 to kMaxXfType, else kXfTypeNone with the failure line
// and a warning.
static int32_t CrossfadeType(const char* token, int32_t key_line)
{
    int32_t type = ReadType({.token = token, .keyword = kXf, .line = key_line});
    if (type < 0 || type > kMaxXfType) {
        std::printf("Crossfade-type (parameter 2) is invalid\n");
        DiagnoseAt(Severity::kWarning, key_line,
                   "crossfade type %s is not 0 to %" PRId32 "; no crossfade is made",
                   Quote(token).text, kMaxXfType);
        type = kXfTypeNone;
    }
    return type;
}

// A crossfade width that is not above 0 stands for kDefaultXfWidthSamples, which no sample
// rate scales.
static void WarnWidth(const char* width, float width_ms, int32_t type, int32_t key_line)
{
    if (type != kXfTypeNone && !(width_ms > 0.0f) && KeywordOf(width) < 0) {
        DiagnoseAt(Severity::kWarning, key_line,
                   "crossfade width %s ms is not above 0; the crossfade is %" PRId32
                   " samples wide, whatever the sample rate",
                   Quote(width).text, kDefaultXfWidthSamples);
    }
}

// "xf": a width in milliseconds and a type, then optionally kOverlapWord.
static char* TakeCrossfade(Reader& r, const KeywordRow& keyword)
{
    int32_t key_line = r.at;
    char* width = TakeValue(r, keyword.id, key_line, "width");
    if (width != nullptr && KeywordOf(width) >= 0) {
        r.at = r.cursor.token_line;
        return width;  // reported as an error: no type follows, and the keyword may still act
    }
    char* token = width != nullptr ? TakeValue(r, keyword.id, key_line, "type") : nullptr;
    r.at = r.cursor.token_line;
    if (token == nullptr) {
        return nullptr;
    }
    TaskEntry* row = CurrentEntry(r);
    float width_ms = 0.0f;
    if (row != nullptr) {
        width_ms = ToSingle(ReadNumber({.token = width, .keyword = keyword.id, .line = key_line}));
    }
    int32_t type = CrossfadeType(token, key_line);
    // kOverlapWord right after the type asks for an overlap crossfade; any other token there
    // is tested in the next pass. A type token that is "dest" starts the destination in this
    // pass, and no overlap word is looked for after it.
    bool overlap = KeywordOf(token) != kDest && NextIs(r, kOverlapWord);
    if (overlap) {
        token = ReadToken(r);
        r.at = r.cursor.token_line;
    }
    NoteGiven(r, keyword.id, key_line);
    if (row != nullptr) {
        row->xf_width_ms = width_ms;
        row->xf_type = type;
        row->xf_overlap = overlap;
        row->xf_line = key_line;
        WarnWidth(width, width_ms, type, key_line);
    }
    return token;
}

// "dest": the destination's name; a later "dest" replaces an earlier one.
static char* TakeDestination(Reader& r, const KeywordRow& keyword)
{
    int32_t key_line = r.at;
    char* name = TakeValue(r, keyword.id, key_line, "name");
    r.at = r.cursor.token_line;
    SetDiagnosticLine(key_line);
    int64_t bytes = NameBytes(name);
    if (bytes < 0) {
        Fail(kExitPlan, "Your destination name appears to be too short or missing\n");
    }
    if (bytes > kMaxNameBytes) {
        Fail(kExitPlan, "Destination name is longer than %lld bytes\n",
             static_cast<long long>(kMaxNameBytes));
    }
    if (r.has_dest) {
        DiagnoseAt(Severity::kWarning, key_line, "a second \"%s\" replaces %s of line %" PRId32,
                   keyword.text, Quote(r.task.dest_path.c_str()).text, r.task.dest_line);
    }
    CheckName(name, bytes, key_line);
    r.task.dest_path = name;
    r.task.dest_line = key_line;
    r.has_dest = true;
    return name;
}

// Notes that the task got the task-wide `keyword` on `line`; warns when it had it already.
static void NoteTaskGiven(Reader& r, int32_t keyword, int32_t line)
{
    if (r.task_given_at[keyword] != 0) {
        DiagnoseAt(Severity::kWarning, line,
                   "\"%s\" is given again (first on line %" PRId32 "); the later value counts",
                   KeywordText(keyword), r.task_given_at[keyword]);
    }
    r.task_given_at[keyword] = line;
}

// The one value of a task-wide keyword.
static char* TakeTaskValue(Reader& r, Keyword id, int32_t& key_line)
{
    return TakeNotedValue(r, id, key_line, NoteTaskGiven);
}

// "loudness", "truepeak", "timeref": one number (LUFS, dBTP, a time value).
static char* TakeTaskNumber(Reader& r, const KeywordRow& keyword)
{
    int32_t key_line = 0;
    char* token = TakeTaskValue(r, keyword.id, key_line);
    if (token == nullptr) {
        return nullptr;
    }
    const ValueAt at = {.token = token, .keyword = keyword.id, .line = key_line};
    // "timeref" is a time value like "ins": a clock time too in seconds mode.
    double value =
        keyword.id == kTimeReference ? ReadTime(at, r.task.time_in_samples) : ReadNumber(at);
    Delivery& d = r.task.delivery;
    if (keyword.id == kLoudness) {
        d.normalise = true;
        d.target_lufs = value;
        d.loudness_line = key_line;
        if (value < kLoudnessGateLufs && KeywordOf(token) < 0) {
            DiagnoseAt(Severity::kError, key_line,
                       "loudness target %s LUFS is below the meter's gate at %.0f LUFS, under "
                       "which every programme reads as silent",
                       Quote(token).text, kLoudnessGateLufs);
            r.errors++;
        }
    } else if (keyword.id == kTruePeak) {
        d.ceiling_dbtp = value;
    } else {
        d.broadcast = true;
        d.time_reference = value;
        d.time_reference_line = key_line;
    }
    return token;
}

// The text field a broadcast keyword fills.
static std::string& BroadcastText(Delivery& d, Keyword id)
{
    switch (id) {
    case kDescription:
        return d.description;
    case kOriginator:
        return d.originator;
    case kOriginatorReference:
        return d.originator_reference;
    default:
        return d.origination;
    }
}

// "description", "originator", "originator_reference", "origination": the rest of the token
// as written, blanks included.
static char* TakeBroadcastText(Reader& r, const KeywordRow& keyword)
{
    int32_t key_line = 0;
    char* token = TakeTaskValue(r, keyword.id, key_line);
    if (token != nullptr) {
        Delivery& d = r.task.delivery;
        d.broadcast = true;
        BroadcastText(d, keyword.id) = token;
        if (keyword.id == kOrigination) {
            d.origination_line = key_line;
        }
    }
    return token;
}

// "markers": no value; a point at every entry's insert sample.
static char* TakeMarkers(Reader& r, const KeywordRow& keyword)
{
    NoteTaskGiven(r, keyword.id, r.at);
    r.task.delivery.markers = true;
    return r.token;
}

// "label": the entry's marker text, as written; asks for markers.
static char* TakeLabel(Reader& r, const KeywordRow& keyword)
{
    int32_t key_line = 0;
    char* token = TakeOneValue(r, keyword.id, key_line);
    TaskEntry* row = CurrentEntry(r);
    if (token != nullptr && row != nullptr) {
        std::vector<std::string>& labels = r.task.delivery.labels;
        labels.resize(r.task.entries.size());
        labels.back() = token;
        r.task.delivery.markers = true;
    }
    return token;
}

// "mix": no value; the entry is added to what lies under it.
static char* TakeMix(Reader& r, const KeywordRow& keyword)
{
    NoteGiven(r, keyword.id, r.at);
    TaskEntry* row = CurrentEntry(r);
    if (row != nullptr) {
        row->mix = true;
    }
    return r.token;
}

// "fadein", "fadeout", "xfout": a width in milliseconds and a curve 1 to kMaxXfType. A width
// not above 0 or a type out of range: a warning, and the entry has no such ramp.
static char* TakeRamp(Reader& r, const KeywordRow& keyword)
{
    int32_t key_line = r.at;
    char* width = TakeValue(r, keyword.id, key_line, "width");
    if (width != nullptr && KeywordOf(width) >= 0) {
        r.at = r.cursor.token_line;
        return width;  // reported as an error: no type follows, and the keyword may still act
    }
    char* token = width != nullptr ? TakeValue(r, keyword.id, key_line, "type") : nullptr;
    r.at = r.cursor.token_line;
    if (token == nullptr) {
        return nullptr;
    }
    NoteGiven(r, keyword.id, key_line);
    TaskEntry* row = CurrentEntry(r);
    if (row == nullptr || KeywordOf(token) >= 0) {
        return token;  // a keyword for the type has had its error line
    }
    float width_ms =
        ToSingle(ReadNumber({.token = width, .keyword = keyword.id, .line = key_line}));
    int32_t type = ReadType({.token = token, .keyword = keyword.id, .line = key_line});
    if (type < 1 || type > kMaxXfType) {
        DiagnoseAt(Severity::kWarning, key_line, "\"%s\" type %s is not 1 to %" PRId32 "; no %s",
                   keyword.text, Quote(token).text, kMaxXfType,
                   keyword.id == kXfout ? "crossfade is made where the entry ends"
                                        : "fade is made");
        type = kXfTypeNone;
    } else if (!(width_ms > 0.0f)) {
        DiagnoseAt(Severity::kWarning, key_line, "\"%s\" width %s ms is not above 0; no %s",
                   keyword.text, Quote(width).text,
                   keyword.id == kXfout ? "crossfade is made where the entry ends"
                                        : "fade is made");
        type = kXfTypeNone;
    }
    float TaskEntry::*width_field = &TaskEntry::xfout_ms;
    int32_t TaskEntry::*type_field = &TaskEntry::xfout_type;
    int32_t TaskEntry::*line_field = &TaskEntry::xfout_line;
    if (keyword.id == kFadein) {
        width_field = &TaskEntry::fadein_ms;
        type_field = &TaskEntry::fadein_type;
        line_field = &TaskEntry::fadein_line;
    } else if (keyword.id == kFadeout) {
        width_field = &TaskEntry::fadeout_ms;
        type_field = &TaskEntry::fadeout_type;
        line_field = &TaskEntry::fadeout_line;
    }
    row->*width_field = width_ms;
    row->*type_field = type;
    row->*line_field = key_line;
    return token;
}

// A whole decimal number from `low` to `high`, all of the token but trailing blanks; -1 for
// anything else.
static int32_t WholeNumber(const char* token, int32_t low, int32_t high)
{
    int64_t value = 0;
    const char* c = token;
    for (; *c >= '0' && *c <= '9'; c++) {
        if (value > high) {
            return -1;
        }
        value = value * 10 + (*c - '0');
    }
    bool whole = c != token && IsWord(c, "");
    return whole && value >= low && value <= high ? static_cast<int32_t>(value) : -1;
}

// Warns of a task-wide value that is not one the keyword takes; the value is ignored.
static void WarnTaskValue(const char* token, int32_t keyword, int32_t line, const char* allowed)
{
    if (KeywordOf(token) >= 0) {
        return;  // taken as a value by mistake: warned of already
    }
    DiagnoseAt(Severity::kWarning, line, "%s %s is not %s; it is ignored", KeywordText(keyword),
               Quote(token).text, allowed);
}

// "rate": the sample rate every source is converted to, kMinTaskRate to kMaxTaskRate Hz.
static char* TakeRate(Reader& r, const KeywordRow& keyword)
{
    int32_t key_line = 0;
    char* token = TakeTaskValue(r, keyword.id, key_line);
    if (token != nullptr) {
        int32_t rate = WholeNumber(token, kMinTaskRate, kMaxTaskRate);
        if (rate > 0) {
            r.task.format.rate = rate;
        } else {
            WarnTaskValue(token, keyword.id, key_line, "a whole number of Hz from 8000 to 384000");
        }
    }
    return token;
}

// "bits": 16, 24 or 32 (integer) or kFloatWord.
static char* TakeBits(Reader& r, const KeywordRow& keyword)
{
    int32_t key_line = 0;
    char* token = TakeTaskValue(r, keyword.id, key_line);
    if (token != nullptr) {
        int32_t bits = IsWord(token, kFloatWord) ? kFloatBits : WholeNumber(token, 16, 32);
        if (bits == kFloatBits || bits == 16 || bits == 24 || bits == 32) {
            r.task.format.bits = bits;
        } else {
            WarnTaskValue(token, keyword.id, key_line, "16, 24, 32 or \"float\"");
        }
    }
    return token;
}

// "channels": 1 to kMaxTaskChannels.
static char* TakeChannels(Reader& r, const KeywordRow& keyword)
{
    int32_t key_line = 0;
    char* token = TakeTaskValue(r, keyword.id, key_line);
    if (token != nullptr) {
        int32_t channels = WholeNumber(token, 1, kMaxTaskChannels);
        if (channels > 0) {
            r.task.format.channels = channels;
        } else {
            WarnTaskValue(token, keyword.id, key_line, "a whole number from 1 to 32");
        }
    }
    return token;
}

// "dither": kOffWord rounds conversions without dither; kOnWord, the default, with it.
static char* TakeDither(Reader& r, const KeywordRow& keyword)
{
    int32_t key_line = 0;
    char* token = TakeTaskValue(r, keyword.id, key_line);
    if (token != nullptr) {
        if (IsWord(token, kOffWord) || IsWord(token, kOnWord)) {
            r.task.format.dither = IsWord(token, kOnWord);
        } else {
            WarnTaskValue(token, keyword.id, key_line, "\"off\" or \"on\"");
        }
    }
    return token;
}

// The keywords in the order in which a token is tested against them. A keyword taken as the
// value of one before it in this order still acts; one taken by a later one is lost.
constexpr KeywordRow kKeywords[] = {
    {kSrc, "src", TakeSource, nullptr, true},
    {kXin, "xin", TakeTime, &TaskEntry::copy_start, false},
    {kXout, "xout", TakeTime, &TaskEntry::copy_stop, false},
    {kIns, "ins", TakeInsert, nullptr, false},
    {kTrim, "trim", TakeTime, &TaskEntry::trim_amount, false},
    {kLvl, "lvl", TakeLevel, nullptr, false},
    {kXf, "xf", TakeCrossfade, nullptr, false},
    {kDest, "dest", TakeDestination, nullptr, true},
    {kLoudness, "loudness", TakeTaskNumber, nullptr, false},
    {kTruePeak, "truepeak", TakeTaskNumber, nullptr, false},
    {kDescription, "description", TakeBroadcastText, nullptr, true},
    {kOriginator, "originator", TakeBroadcastText, nullptr, true},
    {kOriginatorReference, "originator_reference", TakeBroadcastText, nullptr, true},
    {kOrigination, "origination", TakeBroadcastText, nullptr, true},
    {kTimeReference, "timeref", TakeTaskNumber, nullptr, false},
    {kMarkers, "markers", TakeMarkers, nullptr, false},
    {kLabel, "label", TakeLabel, nullptr, true},
    {kMix, "mix", TakeMix, nullptr, false},
    {kFadein, "fadein", TakeRamp, nullptr, false},
    {kFadeout, "fadeout", TakeRamp, nullptr, false},
    {kXfout, "xfout", TakeRamp, nullptr, false},
    {kRate, "rate", TakeRate, nullptr, false},
    {kBits, "bits", TakeBits, nullptr, false},
    {kChannels, "channels", TakeChannels, nullptr, false},
    {kDither, "dither", TakeDither, nullptr, false},
};
static_assert(std::size(kKeywords) == kKeywordCount);
static_assert([] {
    for (int32_t k = 0; k < kKeywordCount; k++) {
        if (kKeywords[k].id != k) {
            return false;
        }
    }
    return true;
}());

int32_t KeywordOf(const char* token)
{
    for (const KeywordRow& keyword : kKeywords) {
        if (TokenIs(token, keyword.text)) {
            return keyword.id;
        }
    }
    return -1;
}

const char* KeywordText(int32_t keyword)
{
    return keyword >= 0 && keyword < kKeywordCount ? kKeywords[keyword].text : "";
}

static char* SplitAtBlanks(Reader& r, char* token)
{
    for (const KeywordRow& keyword : kKeywords) {
        if (token[0] != keyword.text[0]) {
            continue;  // the common case, told without measuring the keyword
        }
        size_t bytes = std::strlen(keyword.text);
        if (std::strncmp(token, keyword.text, bytes) != 0 || token[bytes] != ' ') {
            continue;
        }
        char* rest = token + bytes;
        while (*rest == ' ') {
            *rest++ = '\0';
        }
        r.pieces.clear();
        r.piece_at = 0;
        while (*rest != '\0') {
            r.pieces.push_back(rest);
            if (keyword.takes_rest) {
                break;
            }
            while (*rest != '\0' && *rest != ' ') {
                rest++;
            }
            while (*rest == ' ') {
                *rest++ = '\0';
            }
        }
        return token;
    }
    return token;
}

// One pass: the token in hand tested against every keyword in table order. A token no keyword
// takes is warned of, once per line.
static void ReadPass(Reader& r)
{
    const int32_t start_line = r.cursor.token_line;
    const bool starts_line = r.cursor.token_starts_line;
    r.at = start_line;
    bool taken = false;
    for (const KeywordRow& keyword : kKeywords) {
        if (TokenIs(r.token, keyword.text)) {
            taken = true;
            r.token = keyword.take(r, keyword);
        }
    }
    if (!taken && start_line != r.quiet_line) {
        WarnIgnoredToken(r.token, start_line, starts_line);
        r.quiet_line = start_line;
    }
}

void ReadTaskFile(const char* task_path, TaskFile& task)
{
    SetDiagnosticFile(std::strcmp(task_path, kStdinPath) == 0 ? kStdinName : task_path);
    SetDiagnosticLine(0);
    std::vector<char> text;
    int64_t read_bytes = ReadTaskText(task_path, text);
    errno = 0;  // the file is read: a refusal from here on has no system reason

    Reader r{.cursor = {.text = text.data()}, .task = task};
    CheckText(r.cursor, read_bytes);
    r.token = ReadToken(r);
    if (r.token != nullptr && IsWord(r.token, kSamplesWord)) {
        task.time_in_samples = true;
        std::printf("Reading time values as samples.\n");
        errno = 0;  // a first write to standard output may leave one
        r.token = ReadToken(r);
    }
    while (r.token != nullptr) {
        ReadPass(r);
        r.token = ReadToken(r);
    }
    SetDiagnosticLine(0);
    task.entries.shrink_to_fit();  // the list's growth room, up to half its size again
    if (r.errors > 0) {
        Fail(kExitPlan, "%s", "");  // each error has had its line
    }
    if (!r.has_dest) {
        Fail(kExitPlan, "Your destination name appears to be too short or missing\n");
    }
    if (task.entries.empty()) {
        DiagnoseAt(Severity::kWarning, 0,
                   "the task has no \"%s\" entry; the destination gets no audio",
                   KeywordText(kSrc));
    }
}
