#pragma once
// How big the tree of a property-list file would be, measured without building it, so that the
// converter can refuse a file before libplist expands it.
//
// Binary form: objects refer to other objects by number, and many references may lead to one
// object, so the tree that a reader builds (and the XML text it writes) can be exponentially
// larger than the file. measure() walks the object graph once from the top object, iteratively
// and remembering each object's figures, and adds up per object:
//   nodes  - the number of nodes of its subtree with every reference followed,
//   height - the depth of that subtree,
//   text   - an upper bound of the XML text of that subtree, indentation left out,
//   indent - the indentation TABs of that subtree below its own level.
// Sums saturate, so nothing overflows however deep the sharing goes. A reference to an object
// that is still being walked (a cycle) makes the file unreadable.
//
// XML form: no references, so the tree follows the text; one pass counts the elements and the
// nesting depth (comments, declarations and CDATA sections skipped).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace plistlimits {

constexpr std::size_t kMaxInput = 64u * 1024u * 1024u;   // bytes read from a file
// Nodes of the whole tree: above the 200,000 elements the program's reader takes, so that
// whatever the program holds converts back to the binary form.
constexpr std::uint64_t kMaxNodes = 250000;
// Containers nested in each other, the root counting 1 (a scalar inside the deepest is one more
// level of the tree), as deep as the program's reader goes.
constexpr std::uint64_t kMaxDepth = 256;
constexpr std::uint64_t kMaxOutput = 64u * 1024u * 1024u; // bytes of converted text
// The largest text the program's document reads (plist::MaxFileSize): a binary form whose text
// would be larger is not written, since the program could not read it back.
constexpr std::uint64_t kMaxProgramText = 16u * 1024u * 1024u;

struct Measure {
    bool ok = false;
    std::string why;            // set when !ok
    std::uint64_t nodes = 0;
    std::uint64_t depth = 0;
    std::uint64_t textBound = 0; // the XML text's size is at most this (binary input)
};

namespace detail {

constexpr std::uint64_t kSaturated = std::uint64_t(1) << 62;

inline std::uint64_t add(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t s = a + b;
    return (s < a || s > kSaturated) ? kSaturated : s;
}

inline std::uint64_t mul(std::uint64_t a, std::uint64_t b)
{
    if (a == 0 || b == 0)
        return 0;
    if (a > kSaturated / b)
        return kSaturated;
    return a * b;
}

inline std::uint64_t readBE(const unsigned char* p, unsigned n)
{
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

struct Object {
    std::uint64_t ownText = 0;   // bytes of its own lines
    std::uint64_t refsAt = 0;    // where its references to its children (keys included) stand
    std::uint64_t refCount = 0;  // how many; read from the file when needed, never copied
};

class Binary {
public:
    explicit Binary(const std::string& bytes)
        : d_(reinterpret_cast<const unsigned char*>(bytes.data()))
        , n_(bytes.size())
    {
    }

    Measure run()
    {
        Measure m;
        if (n_ < 8 + 32) {
            m.why = "a binary property list too short to hold its trailer";
            return m;
        }
        const unsigned char* t = d_ + n_ - 32;
        offSize_ = t[6];
        refSize_ = t[7];
        count_ = readBE(t + 8, 8);
        const std::uint64_t top = top_ = readBE(t + 16, 8);
        tableAt_ = readBE(t + 24, 8);
        if (offSize_ < 1 || offSize_ > 8 || refSize_ < 1 || refSize_ > 8 || count_ == 0 || top >= count_
            || tableAt_ < 8 || tableAt_ >= n_ - 32 || count_ > (n_ - 32 - tableAt_) / offSize_) {
            m.why = "a binary property list with a broken trailer";
            return m;
        }
        if (count_ > kMaxNodes) {
            m.why = "more nodes than the limit";
            return m;
        }
        // Per object: 0 not seen, 1 being walked, 2 done.
        state_.assign(count_, 0);
        nodes_.assign(count_, 0);
        height_.assign(count_, 0);
        text_.assign(count_, 0);
        indent_.assign(count_, 0);

        struct Frame {
            std::uint64_t object;
            Object parsed;
            std::uint64_t next = 0;
        };
        std::vector<Frame> stack;
        std::string why;
        auto push = [&](std::uint64_t object) -> bool {
            Frame f{object, {}, 0};
            if (!parse(object, &f.parsed, &why))
                return false;
            state_[object] = 1;
            stack.push_back(std::move(f));
            return true;
        };
        if (!push(top)) {
            m.why = why;
            return m;
        }
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next < f.parsed.refCount) {
                const std::uint64_t child = ref(f.parsed, f.next++);
                if (child >= count_) {
                    m.why = "a binary property list with a reference out of range";
                    return m;
                }
                if (state_[child] == 1) {
                    m.why = "a binary property list whose objects contain themselves";
                    return m;
                }
                if (state_[child] == 0) {
                    if (stack.size() > kMaxDepth + 2) {
                        m.why = "nested deeper than the limit";
                        return m;
                    }
                    if (!push(child)) {
                        m.why = why;
                        return m;
                    }
                }
                continue;
            }
            // All children measured: the object's figures.
            const std::uint64_t o = f.object;
            std::uint64_t nodes = 1, height = 0, text = f.parsed.ownText, indent = 0;
            for (std::uint64_t i = 0; i < f.parsed.refCount; ++i) {
                const std::uint64_t c = ref(f.parsed, i);
                nodes = add(nodes, nodes_[c]);
                if (height_[c] > height)
                    height = height_[c];
                text = add(text, text_[c]);
                // Each node below sits one level deeper than it would on its own.
                indent = add(indent, add(indent_[c], nodes_[c]));
            }
            nodes_[o] = nodes;
            height_[o] = height + 1;
            text_[o] = text;
            indent_[o] = indent;
            state_[o] = 2;
            stack.pop_back();
        }
        m.nodes = nodes_[top];
        m.depth = height_[top];
        m.textBound = add(add(text_[top], indent_[top]), 512);
        if (m.nodes > kMaxNodes) {
            m.why = "more nodes than the limit";
            return m;
        }
        if (m.depth > kMaxDepth + 1) {
            m.why = "nested deeper than the limit";
            return m;
        }
        if (m.textBound > kMaxOutput) {
            m.why = "its text would be larger than the limit";
            return m;
        }
        m.ok = true;
        return m;
    }

    // After run(): where the eight bytes of every date object's number stand, in the order of
    // the object table. Objects that the top does not reach were not looked at by run(): their
    // offsets may be anything.
    void dateObjects(std::vector<std::size_t>* places) const
    {
        for (std::uint64_t o = 0; o < count_; ++o) {
            const std::uint64_t at = readBE(d_ + tableAt_ + o * offSize_, offSize_);
            if (at >= 8 && at < tableAt_ && tableAt_ - at >= 9 && d_[at] == 0x33)
                places->push_back(std::size_t(at + 1));
        }
    }

    // After run() found the file within the limits: the numbers of its dates in document order
    // (a dictionary's keys and values pair by pair, every reference followed). False for a date
    // object that is not eight bytes.
    bool dates(std::vector<double>* out) const
    {
        struct Frame {
            Object parsed;
            bool dict = false;
            std::uint64_t next = 0;
        };
        std::vector<Frame> stack;
        std::string why;
        auto visit = [&](std::uint64_t object) -> bool {
            const std::uint64_t at = readBE(d_ + tableAt_ + object * offSize_, offSize_);
            const unsigned char marker = d_[at];
            if ((marker >> 4) == 0x3) {
                if (marker != 0x33 || at + 9 > tableAt_)
                    return false;
                const std::uint64_t bits = readBE(d_ + at + 1, 8);
                double value = 0;
                std::memcpy(&value, &bits, 8);
                out->push_back(value);
                return true;
            }
            Frame f;
            if (!parse(object, &f.parsed, &why))
                return false;
            f.dict = (marker >> 4) == 0xD;
            if (f.parsed.refCount > 0)
                stack.push_back(f);
            return true;
        };
        if (!visit(top_))
            return false;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next >= f.parsed.refCount) {
                stack.pop_back();
                continue;
            }
            const std::uint64_t k = f.next++;
            const std::uint64_t half = f.parsed.refCount / 2;
            const std::uint64_t i = f.dict ? (k % 2 == 0 ? k / 2 : half + k / 2) : k;
            if (!visit(ref(f.parsed, i)))
                return false;
        }
        return true;
    }

private:
    // The number that follows a marker whose low half is 15, and where the content starts.
    bool length(std::uint64_t at, unsigned low, std::uint64_t* len, std::uint64_t* content) const
    {
        if (low != 15) {
            *len = low;
            *content = at + 1;
            return true;
        }
        if (at + 2 > tableAt_)
            return false;
        const unsigned char m = d_[at + 1];
        if ((m >> 4) != 1 || (m & 15) > 3)
            return false;
        const unsigned size = 1u << (m & 15);
        if (at + 2 + size > tableAt_)
            return false;
        *len = readBE(d_ + at + 2, size);
        *content = at + 2 + size;
        return true;
    }

    std::uint64_t ref(const Object& o, std::uint64_t i) const { return readBE(d_ + o.refsAt + i * refSize_, refSize_); }

    bool parse(std::uint64_t object, Object* out, std::string* why) const
    {
        const std::uint64_t at = readBE(d_ + tableAt_ + object * offSize_, offSize_);
        if (at < 8 || at >= tableAt_) {
            *why = "a binary property list with an object outside its object area";
            return false;
        }
        const unsigned char marker = d_[at];
        const unsigned high = marker >> 4, low = marker & 15;
        const std::uint64_t room = tableAt_; // objects end where the offset table begins
        std::uint64_t len = 0, content = 0;
        // Every node's lines: its tags, one line end, at most 64 bytes of scalar text.
        constexpr std::uint64_t kLine = 32;
        switch (high) {
        case 0x1:
            // Sixteen bytes hold an integer up to 2^64 - 1 as other writers use them; libplist
            // keeps only the low eight bytes of a larger one, which would change it.
            if (low == 4 && at + 17 <= tableAt_ && readBE(d_ + at + 1, 8) != 0) {
                *why = "an integer larger than 64 bits";
                return false;
            }
            out->ownText = kLine + 64;
            return true;
        case 0x0: case 0x2: case 0x3: case 0x8:
            out->ownText = kLine + 64;
            return true;
        case 0x4: // data: Base64, lines of at most 76 characters
            if (!length(at, low, &len, &content) || len > room || content + len > room)
                break;
            out->ownText = add(kLine * 3, mul(len / 3 + 1, 6));
            return true;
        case 0x5: // ASCII text; an escaped character takes at most 6 bytes
        case 0x6: // UTF-16 text, two bytes per unit, at most 6 bytes each in XML
        {
            if (!length(at, low, &len, &content))
                break;
            const std::uint64_t bytes = high == 0x6 ? mul(len, 2) : len;
            if (bytes > room || content + bytes > room)
                break;
            // libplist ends a text at its first NUL, which would cut a value, or merge two keys
            // into one: such a file is refused whole.
            for (std::uint64_t i = 0; i < bytes; i += high == 0x6 ? 2 : 1) {
                if (d_[content + i] == 0 && (high == 0x5 || d_[content + i + 1] == 0)) {
                    *why = "a text or key that holds a NUL character";
                    return false;
                }
            }
            out->ownText = add(kLine, mul(len, 6));
            return true;
        }
        case 0xA: case 0xC: case 0xD: {
            if (!length(at, low, &len, &content))
                break;
            const std::uint64_t refs = high == 0xD ? mul(len, 2) : len;
            if (refs > room || content + mul(refs, refSize_) > room)
                break;
            if (refs > kMaxNodes) {
                *why = "more nodes than the limit";
                return false;
            }
            out->ownText = kLine * 2;
            out->refsAt = content;
            out->refCount = refs;
            return true;
        }
        default:
            break;
        }
        *why = "a binary property list with an object it cannot read";
        return false;
    }

    const unsigned char* d_;
    std::uint64_t n_;
    unsigned offSize_ = 0, refSize_ = 0;
    std::uint64_t count_ = 0, tableAt_ = 0, top_ = 0;
    std::vector<unsigned char> state_;
    std::vector<std::uint64_t> nodes_, height_, text_, indent_;
};

// Where the markup that begins at s[at] ends (just past it): a comment, a CDATA section, a
// processing instruction, or a declaration (its quoted literals and its internal subset, with
// the comments and instructions in it, passed over whole). at itself when none begins there;
// npos when the text ends first.
inline std::size_t markupEnd(std::string_view s, std::size_t at)
{
    auto startsAt = [&](std::size_t i, std::string_view what) { return s.substr(i, what.size()) == what; };
    auto past = [&](std::size_t from, std::string_view close) {
        const std::size_t end = s.find(close, from);
        return end == std::string_view::npos ? end : end + close.size();
    };
    if (startsAt(at, "<!--"))
        return past(at + 4, "-->");
    if (startsAt(at, "<![CDATA["))
        return past(at + 9, "]]>");
    if (startsAt(at, "<?"))
        return past(at + 2, "?>");
    if (!startsAt(at, "<!"))
        return at;
    char quote = 0;
    bool subset = false;
    for (std::size_t i = at + 2; i < s.size();) {
        const char c = s[i];
        if (quote) {
            quote = c == quote ? 0 : quote;
            ++i;
        } else if (c == '"' || c == '\'') {
            quote = c;
            ++i;
        } else if (subset && startsAt(i, "<!--")) {
            i = past(i + 4, "-->");
        } else if (subset && startsAt(i, "<?")) {
            i = past(i + 2, "?>");
        } else if (c == '[' || c == ']') {
            subset = c == '[';
            ++i;
        } else if (c == '>' && !subset) {
            return i + 1;
        } else {
            ++i;
        }
    }
    return std::string_view::npos;
}

inline bool startsWith(const std::string& s, std::size_t at, const char* what)
{
    return s.compare(at, std::char_traits<char>::length(what), what) == 0;
}

inline Measure measureXml(const std::string& s)
{
    Measure m;
    std::uint64_t depth = 0;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const std::size_t lt = s.find('<', i);
        if (lt == std::string::npos)
            break;
        std::size_t end = markupEnd(s, lt);
        if (end != lt) {
            i = end == std::string::npos ? n : end;
            continue;
        }
        end = s.find('>', lt + 1);
        if (end == std::string::npos)
            break;
        i = end + 1;
        const char c = lt + 1 < n ? s[lt + 1] : 0;
        if (c == '?' || c == '!')
            continue;
        if (c == '/') {
            if (depth > 0)
                --depth;
            continue;
        }
        if (++m.nodes > kMaxNodes) {
            m.why = "more nodes than the limit";
            return m;
        }
        if (s[end - 1] != '/') {
            ++depth;
            // The <plist> element and a scalar's own tag count one level each.
            if (depth > kMaxDepth + 2) {
                m.why = "nested deeper than the limit";
                return m;
            }
            if (depth > m.depth)
                m.depth = depth;
        }
    }
    m.ok = true;
    return m;
}

} // namespace detail

// The figures of a file in either form; ok false (and why) when the file is past a limit or is
// a binary property list whose structure cannot be read.
inline Measure measure(const std::string& bytes)
{
    if (bytes.compare(0, 6, "bplist") == 0)
        return detail::Binary(bytes).run();
    return detail::measureXml(bytes);
}

// The dates of a binary property list within the limits, in document order; false when it is
// none or a date object is broken.
inline bool binaryDates(const std::string& bytes, std::vector<double>* out)
{
    detail::Binary b(bytes);
    return b.run().ok && b.dates(out);
}

// Where the numbers of a binary property list's date objects stand; false when it is none.
inline bool binaryDateObjects(const std::string& bytes, std::vector<std::size_t>* places)
{
    detail::Binary b(bytes);
    if (!b.run().ok)
        return false;
    b.dateObjects(places);
    return true;
}

} // namespace plistlimits
