// Tokenizer for Squirrel source. Newlines are not tokens; each token remembers whether
// it started on a later line, which is what the statement-termination rule needs.
#ifndef SCRIPT_SQLEXER_H
#define SCRIPT_SQLEXER_H

#include "sqcore.h"

#include <string>
#include <string_view>

namespace sq {

enum Tok : int {
    TK_EOF = 0,
    // single characters use their own code (< 128)
    TK_IDENT = 256, TK_INT, TK_FLOAT, TK_STRING,
    TK_EQ, TK_NE, TK_LE, TK_GE, TK_CMP3, TK_AND, TK_OR, TK_NEWSLOT, TK_PLUSEQ, TK_MINUSEQ,
    TK_MULEQ, TK_DIVEQ, TK_MODEQ, TK_INC, TK_DEC, TK_SHL, TK_SHR, TK_USHR, TK_DCOLON,
    TK_VARARGS, TK_ATTR_OPEN, TK_ATTR_CLOSE,  // `</` and `/>` around attributes
    // keywords
    TK_BASE, TK_BREAK, TK_CASE, TK_CATCH, TK_CLASS, TK_CLONE, TK_CONTINUE, TK_CONST,
    TK_DEFAULT, TK_DELETE, TK_DO, TK_ELSE, TK_ENUM, TK_EXTENDS, TK_FOR, TK_FOREACH, TK_FUNCTION,
    TK_IF, TK_IN, TK_LOCAL, TK_NULL, TK_RESUME, TK_RETURN, TK_SWITCH, TK_THIS, TK_THROW,
    TK_TRY, TK_TYPEOF, TK_WHILE, TK_YIELD, TK_INSTANCEOF, TK_TRUE, TK_FALSE, TK_STATIC,
    TK_LINE, TK_FILE,
    TK_INVALID,  // a character that starts no token
};

struct Token {
    int type = TK_EOF;
    bool nl = true;  // first token on its line
    int32_t ival = 0;
    float fval = 0;
    std::u16string sval;  // identifier or string contents
};

class Lexer {
public:
    explicit Lexer(std::u16string_view src) : src_(src) {
        cur_ = src_.empty() ? -1 : src_[0];
        col_ = cur_ < 0 ? 0 : 1;
    }
    void next(Token &t);
    int line() const { return line_; }
    size_t pos() const { return pos_; }  // characters read so far
    // Error column: the characters read on the current line, not counting the one-character
    // lookahead; at least 1.
    int col() const {
        int c = cur_ >= 0 ? col_ - 1 : col_;
        return c < 1 ? 1 : c;
    }
    [[noreturn]] void error(const std::u16string &msg) const { throw CompileError{msg, line(), col()}; }
    static const char *token_text(int type);

private:
    void advance();
    int32_t read_escape();
    void read_string(Token &t, char16_t quote);
    void read_verbatim(Token &t);
    void read_number(Token &t);

    std::u16string_view src_;
    size_t pos_ = 0;
    int32_t cur_;  // -1 at the end
    int line_ = 1, col_;
};

}  // namespace sq

#endif
