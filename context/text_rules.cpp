#include "context/text_rules.h"

#include <utf8proc.h>

#include <memory>

#include "platform/unicode.h"

namespace scrivel {

namespace {

// utf8proc's reading of the code point at the start of text: its length in bytes, or 0 or less
// where the bytes are not valid UTF-8.
utf8proc_ssize_t iterate(std::string_view text, utf8proc_int32_t& codePoint) {
    return utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                            static_cast<utf8proc_ssize_t>(text.size()), &codePoint);
}

// Decodes one code point at the start of text and returns its length in bytes. A byte that does
// not start a valid sequence counts as one code point on its own, so scanning always advances.
size_t decode(std::string_view text, utf8proc_int32_t& codePoint) {
    auto length = iterate(text, codePoint);
    if (length <= 0) {
        codePoint = 0xFFFD;
        return 1;
    }
    return static_cast<size_t>(length);
}

// Calls visit(begin, end, allWhiteSpace) for each cluster in order, byte offsets into text,
// until visit returns false. allWhiteSpace is only worked out when the caller wants it.
template <bool wantWhiteSpace, typename Visit>
void forEachCluster(std::string_view text, Visit visit) {
    size_t pos = 0;
    if (text.empty()) return;
    utf8proc_int32_t previous = 0;
    pos = decode(text, previous);
    size_t clusterBegin = 0;
    bool allWhite = wantWhiteSpace && platform::isWhiteSpace(previous);
    utf8proc_int32_t state = 0;
    while (pos < text.size()) {
        utf8proc_int32_t current = 0;
        size_t length = decode(text.substr(pos), current);
        bool boundary;
        if (previous < 0x80 && current < 0x80) {
            // Between two ASCII characters there is a boundary everywhere but inside CR LF, and
            // nothing before an ASCII character bears on the boundaries after it, so the
            // segmentation goes on as at the start of a text.
            boundary = !(previous == '\r' && current == '\n');
            state = 0;
        } else {
            boundary = utf8proc_grapheme_break_stateful(previous, current, &state);
        }
        if (boundary) {
            if (!visit(clusterBegin, pos, allWhite)) return;
            clusterBegin = pos;
            allWhite = wantWhiteSpace;
        }
        if (wantWhiteSpace) allWhite = allWhite && platform::isWhiteSpace(current);
        previous = current;
        pos += length;
    }
    visit(clusterBegin, text.size(), allWhite);
}

// Where the last code point that is not white space starts, reading the text from its end as
// decode() reads it from its start; npos when every code point is white space. A stray byte
// counts as a code point that is not.
size_t lastNonWhiteSpace(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        size_t start = end - 1;
        const auto last = static_cast<unsigned char>(text[start]);
        if (last < 0x80) {
            if (!platform::isWhiteSpace(last)) return start;
            end = start;
            continue;
        }
        // Back to the byte that starts the sequence: a lead byte is never inside another
        // sequence, so decoding from the start of the text begins a code point there too.
        while (start > 0 && end - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        utf8proc_int32_t c = 0;
        if (iterate(text.substr(start, end - start), c) !=
            static_cast<utf8proc_ssize_t>(end - start)) {
            return end - 1;
        }
        if (!platform::isWhiteSpace(c)) return start;
        end = start;
    }
    return std::string_view::npos;
}

// True for a code point at which a text's canonical form can be split: a starter that
// normalisation leaves as it is and that never composes with what comes before it. Every code
// point below U+0300 is one. Above, a conservative test: a starter without a canonical
// decomposition that is not the second half of any composition. Conjoining vowel and trailing
// jamo compose by the Hangul algorithm rather than through utf8proc's pair table.
// p is the code point's property, for code points from U+0300.
bool splitsCanonicalForm(utf8proc_int32_t c, const utf8proc_property_t* p) {
    if ((c >= 0x1161 && c <= 0x1175) || (c >= 0x11A8 && c <= 0x11C2)) return false;
    if (p->combining_class != 0) return false;
    if (p->decomp_seqindex != UINT16_MAX && p->decomp_type == 0) return false;
    // utf8proc marks a code point that can follow a starter in a composition with the top bit.
    return p->comb_index == UINT16_MAX || p->comb_index < 0x8000;
}

// The most non-starters in a row that a real character has (Unicode's stream-safe limit).
constexpr int maxNonStarters = 30;
// U+034F COMBINING GRAPHEME JOINER: what the stream-safe format puts after that many.
constexpr std::string_view graphemeJoiner = "\xCD\x8F";

// Non-starters at the start and at the end of a code point's canonical decomposition, and
// whether it is made of non-starters only; p is its property. The key counts code points below
// U+0300 as starters without asking: they decompose to at most one trailing mark, so a run is
// never undercounted by more than that.
struct NonStarters {
    int leading = 0;
    int trailing = 0;
    bool all = false;
};

NonStarters nonStarters(const utf8proc_property_t* p, utf8proc_int32_t c) {
    if (p->decomp_seqindex == UINT16_MAX || p->decomp_type != 0) {
        if (p->combining_class == 0) return {};
        return {1, 1, true};
    }
    utf8proc_int32_t parts[8];
    const auto n = utf8proc_decompose_char(c, parts, 8, UTF8PROC_DECOMPOSE, nullptr);
    if (n <= 0 || n > 8) return {};
    NonStarters counts;
    while (counts.leading < n && utf8proc_get_property(parts[counts.leading])->combining_class) {
        ++counts.leading;
    }
    while (counts.trailing < n &&
           utf8proc_get_property(parts[n - 1 - counts.trailing])->combining_class) {
        ++counts.trailing;
    }
    counts.all = counts.leading == n;
    return counts;
}

// Appends the composed form of a piece of valid UTF-8. False if utf8proc refuses it.
bool appendComposed(std::string_view piece, std::string& key) {
    constexpr auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(piece.data());
    const auto size = static_cast<utf8proc_ssize_t>(piece.size());
    // Pieces between two split points are short: a starter and its marks, or a jamo run.
    utf8proc_int32_t local[64];
    std::unique_ptr<utf8proc_int32_t[]> heap;
    utf8proc_int32_t* buffer = local;
    auto length = utf8proc_decompose(bytes, size, buffer, 64, options);
    if (length > 64) {
        heap = std::make_unique<utf8proc_int32_t[]>(static_cast<size_t>(length));
        buffer = heap.get();
        length = utf8proc_decompose(bytes, size, buffer, length, options);
    }
    if (length < 0) return false;
    length = utf8proc_normalize_utf32(buffer, length, options);
    if (length < 0) return false;
    for (utf8proc_ssize_t i = 0; i < length; ++i) {
        utf8proc_uint8_t encoded[4];
        auto n = utf8proc_encode_char(buffer[i], encoded);
        key.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

int64_t characterLength(std::string_view text) {
    int64_t count = 0;
    forEachCluster<false>(text, [&](size_t, size_t, bool) {
        ++count;
        return true;
    });
    return count;
}

TrimmedText trimAndCount(std::string_view text) {
    // Only the clusters at both ends are tested for white space: the trailing ones from the
    // end, before the count.
    const size_t lastDark = lastNonWhiteSpace(text);
    if (lastDark == std::string_view::npos) return {text.substr(0, 0), 0};
    size_t begin = 0;
    forEachCluster<true>(text, [&](size_t clusterBegin, size_t, bool allWhite) {
        begin = clusterBegin;
        return allWhite;
    });
    // Clusters after white space are those of a text starting there: white space takes no
    // part in any boundary after it.
    const std::string_view rest = text.substr(begin);
    const size_t lastInRest = lastDark - begin;
    size_t end = rest.size();
    int64_t clusters = 0;
    forEachCluster<false>(rest, [&](size_t, size_t clusterEnd, bool) {
        ++clusters;
        if (clusterEnd <= lastInRest) return true;
        end = clusterEnd;
        return false;
    });
    return {rest.substr(0, end), clusters};
}

std::string_view trimWhiteSpace(std::string_view text) {
    return trimAndCount(text).text;
}

std::string_view firstCharacters(std::string_view text, int64_t n) {
    if (n <= 0) return text.substr(0, 0);
    size_t end = text.size();
    int64_t taken = 0;
    forEachCluster<false>(text, [&](size_t, size_t clusterEnd, bool) {
        ++taken;
        if (taken < n) return true;
        end = clusterEnd;
        return false;
    });
    return text.substr(0, end);
}

std::string canonicalKey(std::string_view text) {
    // Most of a text is usually in canonical form already: copy those runs and compose only
    // the pieces around code points that may change, each from the split point before it to
    // the next one. Composing piece by piece gives the same as composing the whole text.
    //
    // Putting marks in canonical order takes time quadratic in the length of their run, and no
    // real character has more than 30 of them. A longer run gets a grapheme joiner in the key
    // after each 30 non-starters, as the stream-safe format has it: the key is that of the
    // text a stream-safe sender would have sent, costs linear time, and is the plain composed
    // form for every text that has no such run.
    std::string key;
    key.reserve(text.size());
    size_t copied = 0;     // text before this is in key
    size_t lastSplit = 0;  // offset of the latest split point seen
    bool inPiece = false;  // a piece to compose starts at lastSplit
    int run = 0;           // non-starters in a row before pos
    size_t pos = 0;
    while (pos < text.size()) {
        utf8proc_int32_t c = static_cast<unsigned char>(text[pos]);
        size_t length = 1;
        if (c >= 0x80) {
            const auto n = iterate(text.substr(pos), c);
            // Text utf8proc refuses (not valid UTF-8) is its own key: nothing else is
            // equivalent to it.
            if (n <= 0) return std::string(text);
            length = static_cast<size_t>(n);
        }
        bool splits = true;
        if (c < 0x300) {
            run = 0;
        } else {
            const utf8proc_property_t* p = utf8proc_get_property(c);
            const NonStarters marks = nonStarters(p, c);
            if (run + marks.leading > maxNonStarters) {
                if (!inPiece) {
                    key.append(text.substr(copied, pos - copied));
                } else if (!appendComposed(text.substr(lastSplit, pos - lastSplit), key)) {
                    return std::string(text);
                }
                key.append(graphemeJoiner);
                copied = lastSplit = pos;
                inPiece = false;
                run = 0;
            }
            run = marks.all ? run + marks.leading : marks.trailing;
            splits = splitsCanonicalForm(c, p);
        }
        if (splits) {
            if (inPiece) {
                if (!appendComposed(text.substr(lastSplit, pos - lastSplit), key)) {
                    return std::string(text);
                }
                copied = pos;
                inPiece = false;
            }
            lastSplit = pos;
        } else if (!inPiece) {
            key.append(text.substr(copied, lastSplit - copied));
            inPiece = true;
        }
        pos += length;
    }
    if (!inPiece) {
        key.append(text.substr(copied));
    } else if (!appendComposed(text.substr(lastSplit), key)) {
        return std::string(text);
    }
    return key;
}

}  // namespace scrivel
