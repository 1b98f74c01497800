// A small JSON reader for checking the machine-readable output of the tools (header only).
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qvjson {

// A parsed JSON value; only the fields that belong to its type carry content, and the others keep
// their defaults.
struct JsonValue {
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // False for any value that is not an object, so it can be asked of whatever a lookup returned.
    bool Has(const std::string& key) const { return type == Object && members.count(key) != 0; }
    // A missing key, or a lookup on a non-object whose members map is empty, yields one shared
    // Null value, so chained lookups such as v["a"]["b"] never fail; that value reads as number 0
    // and empty text.
    const JsonValue& operator[](const std::string& key) const {
        static const JsonValue none;
        auto it = members.find(key);
        return it == members.end() ? none : it->second;
    }
    // Truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
    long long Int() const { return static_cast<long long>(number); }
};

class JsonReader {
public:
    // False when the text is not one JSON value (surrounding blanks allowed).
    static bool Parse(const std::string& text, JsonValue& value) {
        JsonReader reader(text);
        // On failure, value may already hold part of what was read.
        if (!reader.Value(value)) return false;
        // Only blanks may follow the value, so "1 2" fails because pos_ stops short of the end.
        reader.Blanks();
        return reader.pos_ == text.size();
    }

private:
    // Keeps a reference to the text, not a copy; Parse keeps the text and the reader within one
    // call.
    explicit JsonReader(const std::string& text) : s_(text) {}

    void Blanks() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) ++pos_;
    }
    // Advances past the word only on a whole match; near the end, compare sees a shorter substring
    // and fails.
    bool Literal(const char* word) {
        const std::string w(word);
        if (s_.compare(pos_, w.size(), w) != 0) return false;
        pos_ += w.size();
        return true;
    }
    bool Str(std::string& out) {
        if (pos_ >= s_.size() || s_[pos_] != '"') return false;
        ++pos_;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            char c = s_[pos_++];
            // Raw control characters inside a string are rejected, so they must come escaped.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) return false;
            c = s_[pos_++];
            switch (c) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                if (pos_ + 4 > s_.size()) return false;
                unsigned code = static_cast<unsigned>(std::strtoul(s_.substr(pos_, 4).c_str(), nullptr, 16));
                pos_ += 4;
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else if (code < 0x800) {
                    out += static_cast<char>(0xC0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (code >> 12));
                    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                }
                break;
            }
            default: return false;
            }
        }
        // Running out of text before the closing quote means the string is unterminated.
        if (pos_ >= s_.size()) return false;
        ++pos_;
        return true;
    }
    bool Value(JsonValue& v) {
        Blanks();
        if (pos_ >= s_.size()) return false;
        const char c = s_[pos_];
        if (c == '{') {
            ++pos_;
            v.type = JsonValue::Object;
            Blanks();
            // An empty object is taken at once; after this point a key must follow each comma, so
            // {"a":1,} fails in Str.
            if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
            for (;;) {
                Blanks();
                std::string key;
                if (!Str(key)) return false;
                Blanks();
                if (pos_ >= s_.size() || s_[pos_++] != ':') return false;
                if (!Value(v.members[key])) return false;
                Blanks();
                if (pos_ >= s_.size()) return false;
                if (s_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                return s_[pos_++] == '}';
            }
        }
        if (c == '[') {
            ++pos_;
            v.type = JsonValue::Array;
            Blanks();
            if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
            for (;;) {
                // The element is added first and filled in place; a trailing comma as in [1,]
                // fails when Value meets the bracket.
                v.items.emplace_back();
                if (!Value(v.items.back())) return false;
                Blanks();
                if (pos_ >= s_.size()) return false;
                if (s_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                return s_[pos_++] == ']';
            }
        }
        if (c == '"') {
            v.type = JsonValue::String;
            return Str(v.text);
        }
        if (Literal("null")) return v.type = JsonValue::Null, true;
        if (Literal("true")) return v.type = JsonValue::Bool, v.boolean = true, true;
        if (Literal("false")) return v.type = JsonValue::Bool, v.boolean = false, true;
        // Anything else is read by strtod from the null-terminated buffer; if strtod reads
        // nothing, the value fails, and otherwise pos_ moves past exactly the characters it took.
        const char* begin = s_.c_str() + pos_;
        char* end = nullptr;
        v.number = std::strtod(begin, &end);
        if (end == begin) return false;
        v.type = JsonValue::Number;
        pos_ += static_cast<size_t>(end - begin);
        return true;
    }

    const std::string& s_;
    size_t pos_ = 0;
};

}  // namespace qvjson
