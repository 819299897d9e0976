#include "sqlexer.h"

#include <cmath>
#include <cstdlib>

namespace sq {

namespace {
struct Keyword {
    const char16_t *word;
    int tok;
};
const Keyword kKeywords[] = {
    {u"base", TK_BASE}, {u"break", TK_BREAK}, {u"case", TK_CASE}, {u"catch", TK_CATCH},
    {u"class", TK_CLASS}, {u"clone", TK_CLONE}, {u"continue", TK_CONTINUE},
    {u"const", TK_CONST}, {u"default", TK_DEFAULT}, {u"delete", TK_DELETE}, {u"do", TK_DO},
    {u"else", TK_ELSE}, {u"enum", TK_ENUM}, {u"extends", TK_EXTENDS}, {u"for", TK_FOR},
    {u"foreach", TK_FOREACH}, {u"function", TK_FUNCTION}, {u"if", TK_IF}, {u"in", TK_IN},
    {u"local", TK_LOCAL}, {u"null", TK_NULL}, {u"resume", TK_RESUME},
    {u"return", TK_RETURN}, {u"switch", TK_SWITCH}, {u"this", TK_THIS},
    {u"throw", TK_THROW}, {u"try", TK_TRY}, {u"typeof", TK_TYPEOF}, {u"while", TK_WHILE},
    {u"yield", TK_YIELD}, {u"instanceof", TK_INSTANCEOF}, {u"true", TK_TRUE},
    {u"false", TK_FALSE}, {u"static", TK_STATIC}, {u"__LINE__", TK_LINE},
    {u"__FILE__", TK_FILE},
};

bool is_space(int32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool is_digit(int32_t c) { return c >= '0' && c <= '9'; }
bool is_alpha(int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
int hex_value(int32_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

const char *Lexer::token_text(int type) {
    switch (type) {
    case TK_IDENT: return "IDENTIFIER";
    case TK_STRING: return "STRING_LITERAL";
    case TK_INT: return "INTEGER";
    case TK_FLOAT: return "FLOAT";
    case TK_WHILE: return "while";
    case TK_CATCH: return "catch";
    case TK_IN: return "in";
    case TK_EOF: return "EOF";
    default: return "?";
    }
}

// col_ counts the characters read on the current line, the one-character lookahead included.
void Lexer::advance() {
    if (cur_ < 0) return;
    if (cur_ == '\n') {
        ++line_;
        col_ = 0;
    }
    ++pos_;
    cur_ = pos_ < src_.size() ? int32_t(src_[pos_]) : -1;
    if (cur_ >= 0) ++col_;
}

int32_t Lexer::read_escape() {
    advance();  // the backslash
    int32_t c = cur_;
    switch (c) {
    case 't': advance(); return '\t';
    case 'a': advance(); return '\a';
    case 'b': advance(); return '\b';
    case 'n': advance(); return '\n';
    case 'r': advance(); return '\r';
    case 'v': advance(); return '\v';
    case 'f': advance(); return '\f';
    case '0': advance(); return 0;
    case '\\': advance(); return '\\';
    case '"': advance(); return '"';
    case '\'': advance(); return '\'';
    case 'x':
    case 'u':
    case 'U': {
        // \x takes up to one code unit's worth of digits (4 in this UTF-16 engine)
        int maxd = c == 'U' ? 8 : 4;
        advance();
        if (hex_value(cur_) < 0) error(u"hexadecimal number expected");
        uint32_t v = 0;
        for (int k = 0; k < maxd && hex_value(cur_) >= 0; ++k) {
            v = v * 16 + uint32_t(hex_value(cur_));
            advance();
        }
        return int32_t(v & 0x7FFFFFFF);
    }
    default: error(u"unrecognised escaper char");
    }
}

static void put_code_point(std::u16string &s, uint32_t cp) {
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
        cp -= 0x10000;
        s.push_back(char16_t(0xD800 + (cp >> 10)));
        s.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
        s.push_back(char16_t(cp));
    }
}

void Lexer::read_string(Token &t, char16_t quote) {
    advance();
    t.sval.clear();
    for (;;) {
        if (cur_ < 0) error(u"unfinished string");
        if (cur_ == '\n') error(u"newline in a constant");
        if (cur_ == quote) {
            advance();
            break;
        }
        if (cur_ == '\\') {
            put_code_point(t.sval, uint32_t(read_escape()));
        } else {
            t.sval.push_back(char16_t(cur_));
            advance();
        }
    }
    if (quote == '"') {
        t.type = TK_STRING;
        return;
    }
    if (t.sval.empty()) error(u"empty constant");
    if (t.sval.size() > 1) error(u"constant too long");
    t.type = TK_INT;
    t.ival = int32_t(t.sval[0]);
}

void Lexer::read_verbatim(Token &t) {
    advance();  // the quote after '@'
    t.sval.clear();
    for (;;) {
        if (cur_ < 0) error(u"unfinished string");
        if (cur_ == '"') {
            advance();
            if (cur_ != '"') break;
        }
        t.sval.push_back(char16_t(cur_));
        advance();
    }
    t.type = TK_STRING;
}

void Lexer::read_number(Token &t) {
    std::string text;
    if (cur_ == '0') {
        advance();
        if (cur_ == 'x' || cur_ == 'X') {
            advance();
            uint32_t v = 0;
            int digits = 0;
            while (hex_value(cur_) >= 0) {
                if (++digits > 8) error(u"too many digits for an Hex number");
                v = v * 16 + uint32_t(hex_value(cur_));
                advance();
            }
            t.type = TK_INT;
            t.ival = int32_t(v);
            return;
        }
        if (is_digit(cur_)) {
            uint32_t v = 0;
            while (is_digit(cur_)) {
                if (cur_ > '7') error(u"invalid octal number");
                v = v * 8 + uint32_t(cur_ - '0');
                advance();
            }
            t.type = TK_INT;
            t.ival = int32_t(v);
            return;
        }
        text = "0";
    }
    while (is_digit(cur_)) {
        text.push_back(char(cur_));
        advance();
    }
    bool is_float = false;
    if (cur_ == '.') {
        is_float = true;
        // further dots are swallowed too: `1.5.x` does not become a member access
        while (cur_ == '.' || is_digit(cur_)) {
            text.push_back(char(cur_));
            advance();
        }
    }
    if (cur_ == 'e' || cur_ == 'E') {
        is_float = true;
        text.push_back('e');
        advance();
        if (cur_ == '+' || cur_ == '-') {
            text.push_back(char(cur_));
            advance();
        }
        if (!is_digit(cur_)) error(u"exponent expected");
        // dots after the exponent are swallowed as after a fraction: `1e10.x` is no member access
        while (cur_ == '.' || is_digit(cur_)) {
            text.push_back(char(cur_));
            advance();
        }
    }
    if (is_float) {
        t.type = TK_FLOAT;
        CNumericLocale c;
        t.fval = std::strtof(text.c_str(), nullptr);
        return;
    }
    uint32_t v = 0;
    for (char ch : text) v = v * 10u + uint32_t(ch - '0');
    t.type = TK_INT;
    t.ival = int32_t(v);
}

void Lexer::next(Token &t) {
    t.nl = false;
    for (;;) {
        if (cur_ < 0) {
            t.type = TK_EOF;
            t.nl = true;
            return;
        }
        if (is_space(cur_)) {
            if (cur_ == '\n') t.nl = true;
            advance();
            continue;
        }
        if (cur_ == '#' || (cur_ == '/' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '/')) {
            while (cur_ >= 0 && cur_ != '\n') advance();
            continue;
        }
        if (cur_ == '/' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '*') {
            advance();
            advance();
            for (;;) {
                if (cur_ < 0) error(u"missing \"*/\" in comment");
                if (cur_ == '*' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '/') {
                    advance();
                    advance();
                    break;
                }
                if (cur_ == '\n') t.nl = true;
                advance();
            }
            continue;
        }
        break;
    }
    int32_t c = cur_;
    if (is_alpha(c)) {
        t.sval.clear();
        while (is_alpha(cur_) || is_digit(cur_)) {
            t.sval.push_back(char16_t(cur_));
            advance();
        }
        t.type = TK_IDENT;
        for (const Keyword &k : kKeywords)
            if (t.sval == k.word) {
                t.type = k.tok;
                break;
            }
        return;
    }
    if (is_digit(c)) {
        read_number(t);
        return;
    }
    if (c == '"' || c == '\'') {
        read_string(t, char16_t(c));
        return;
    }
    auto peek = [&](char16_t ch) {
        if (cur_ == ch) {
            advance();
            return true;
        }
        return false;
    };
    advance();
    switch (c) {
    case '@':
        if (cur_ == '"') {
            read_verbatim(t);
            return;
        }
        t.type = '@';
        return;
    case '=': t.type = peek('=') ? int(TK_EQ) : '='; return;
    case '!': t.type = peek('=') ? int(TK_NE) : '!'; return;
    case '<':
        if (peek('=')) t.type = peek('>') ? int(TK_CMP3) : TK_LE;
        else if (peek('-')) t.type = TK_NEWSLOT;
        else if (peek('<')) t.type = TK_SHL;
        else if (peek('/')) t.type = TK_ATTR_OPEN;
        else t.type = '<';
        return;
    case '>':
        if (peek('=')) t.type = TK_GE;
        else if (peek('>')) t.type = peek('>') ? int(TK_USHR) : TK_SHR;
        else t.type = '>';
        return;
    case '&': t.type = peek('&') ? int(TK_AND) : '&'; return;
    case '|': t.type = peek('|') ? int(TK_OR) : '|'; return;
    case '+': t.type = peek('=') ? int(TK_PLUSEQ) : peek('+') ? int(TK_INC) : '+'; return;
    case '-': t.type = peek('=') ? int(TK_MINUSEQ) : peek('-') ? int(TK_DEC) : '-'; return;
    case '*': t.type = peek('=') ? int(TK_MULEQ) : '*'; return;
    case '/': t.type = peek('=') ? int(TK_DIVEQ) : peek('>') ? int(TK_ATTR_CLOSE) : '/'; return;
    case '%': t.type = peek('=') ? int(TK_MODEQ) : '%'; return;
    case ':': t.type = peek(':') ? int(TK_DCOLON) : ':'; return;
    case '.':
        if (cur_ == '.' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '.') {
            advance();
            advance();
            t.type = TK_VARARGS;
            return;
        }
        t.type = '.';
        return;
    case '^': case '~': case '{': case '}': case '[': case ']': case '(': case ')':
    case ';': case ',': case '?':
        t.type = c;
        return;
    default: t.type = TK_INVALID; return;
    }
}

}  // namespace sq
