#include "recognition/pdf_text_walk.h"

#include <cmath>
#include <algorithm>
#include <set>
#include <unordered_map>
#include <string>
#include <string_view>

#include "recognition/pdf_content_scanner.h"

namespace xh::pdftext {
namespace {

struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    // this, then m (PDF's row-vector order).
    Matrix then(const Matrix& m) const {
        return {a * m.a + b * m.c,       a * m.b + b * m.d,       c * m.a + d * m.c,
                c * m.b + d * m.d,       e * m.a + f * m.c + m.e, e * m.b + f * m.d + m.f};
    }
    bool finite() const {
        return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(e) &&
               std::isfinite(f);
    }
};

// The quarter turn nearest to the direction a text matrix sets the baseline in.
int quarterTurnOf(const Matrix& m) {
    if (std::fabs(m.a) >= std::fabs(m.b)) return m.a >= 0 ? 0 : 2;
    return m.b > 0 ? 1 : 3;
}

struct GraphicsState {
    Matrix ctm;
    double charSpacing = 0, wordSpacing = 0, scale = 1, leading = 0, rise = 0, fontSize = 0;
    const Font* font = nullptr;
};

// What one page's reading keeps across the forms it draws.
struct PageReading {
    int index = 0;
    std::size_t contentLeft = 0;    // bytes of content still to be read
    std::set<QPDFObjGen> formsRead;  // a form is read once a page, so none draws itself again
};

class ContentWalk {
public:
    ContentWalk(QPDFObjectHandle resources, PageReading& page, FileReading& file, int depth)
        : resources_(resources), page_(page), file_(file), depth_(depth) {}

    void run(std::string_view content) {
        ContentScanner scanner(content);
        while (file_.operators < file_.bounds.operators && file_.out.size() < file_.bounds.glyphs) {
            const ContentOp* op = scanner.next();
            if (!op) return;
            ++file_.operators;
            apply(*op);
        }
    }

    GraphicsState state;

private:
    static Matrix matrixOf(const ContentOp& ops) {
        return {ops.num(0), ops.num(1), ops.num(2), ops.num(3), ops.num(4), ops.num(5)};
    }

    void moveLine(double tx, double ty) {
        lineMatrix_ = Matrix{1, 0, 0, 1, tx, ty}.then(lineMatrix_);
        textMatrix_ = lineMatrix_;
    }

    // Only the text, state and form operators matter here, all of one or two
    // characters; paths, colours and the rest pass untouched.
    void apply(const ContentOp& ops) {
        const std::string_view op = ops.op;
        if (op.size() > 2) return;
        const char second = op.size() == 2 ? op[1] : '\0';
        switch (op[0]) {
        case 'q':
            if (!second && stack_.size() < 64) stack_.push_back(state);
            break;
        case 'Q':
            if (!second && !stack_.empty()) {
                state = stack_.back();
                stack_.pop_back();
            }
            break;
        case 'c':
            if (second == 'm' && ops.size() >= 6) {
                Matrix m = matrixOf(ops).then(state.ctm);
                if (m.finite()) state.ctm = m;
            }
            break;
        case 'B':
            if (second == 'T') textMatrix_ = lineMatrix_ = Matrix{};
            break;
        case 'D':
            if (second == 'o' && ops.size() >= 1 && ops[ops.size() - 1].isName()) drawForm(ops[ops.size() - 1].text);
            break;
        case '\'':
            if (!second && ops.size() >= 1) {
                moveLine(0, -state.leading);
                show(ops[ops.size() - 1]);
            }
            break;
        case '"':
            if (!second && ops.size() >= 3) {
                state.wordSpacing = ops.num(0);
                state.charSpacing = ops.num(1);
                moveLine(0, -state.leading);
                show(ops[2]);
            }
            break;
        case 'T': textOperator(second, ops); break;
        default: break;
        }
    }

    void textOperator(char second, const ContentOp& ops) {
        const std::size_t n = ops.size();
        switch (second) {
        case 'f':
            if (n >= 2) {
                state.font = fontNamed(ops[0].isName() ? ops[0].text : std::string());
                state.fontSize = ops.num(1);
            }
            break;
        case 'm':
            if (n >= 6) {
                Matrix m = matrixOf(ops);
                if (m.finite()) textMatrix_ = lineMatrix_ = m;
            }
            break;
        case 'd':
            if (n >= 2) moveLine(ops.num(0), ops.num(1));
            break;
        case 'D':
            if (n >= 2) {
                state.leading = -ops.num(1);
                moveLine(ops.num(0), ops.num(1));
            }
            break;
        case '*': moveLine(0, -state.leading); break;
        case 'c': if (n >= 1) state.charSpacing = ops.num(0); break;
        case 'w': if (n >= 1) state.wordSpacing = ops.num(0); break;
        case 'z': if (n >= 1) state.scale = ops.num(0) / 100; break;
        case 'L': if (n >= 1) state.leading = ops.num(0); break;
        case 's': if (n >= 1) state.rise = ops.num(0); break;
        case 'j': if (n >= 1) show(ops[n - 1]); break;
        case 'J':
            if (!ops.hasArray) break;
            for (std::size_t i = 0; i < ops.arrayCount; ++i) {
                const Operand& item = ops.array[i];
                if (item.isString()) {
                    show(item);
                } else {
                    advance(-item.number() / 1000 * state.fontSize * state.scale);
                }
            }
            break;
        default: break;
        }
    }

    const Font* fontNamed(const std::string& name) {
        // Producers set the font before every run: look each name up once.
        if (auto known = fontsByName_.find(name); known != fontsByName_.end()) return known->second;
        const Font* font = lookUpFont(name);
        if (fontsByName_.size() < 256) fontsByName_.emplace(name, font);
        return font;
    }

    const Font* lookUpFont(const std::string& name) {
        if (name.empty() || !resources_.isDictionary()) return nullptr;
        QPDFObjectHandle fonts = resources_.getKey("/Font");
        if (!fonts.isDictionary()) return nullptr;
        QPDFObjectHandle dict = fonts.getKey(name);
        if (!dict.isDictionary()) return nullptr;
        QPDFObjGen id = dict.getObjGen();
        if (id.getObj() != 0) {
            auto& slot = file_.fonts[id];
            if (!slot) slot = std::make_unique<Font>(loadFont(dict, file_.bounds));
            return slot.get();
        }
        file_.directFonts.push_back(std::make_unique<Font>(loadFont(dict, file_.bounds)));
        return file_.directFonts.back().get();
    }

    // A form XObject draws its own content, with its own resources (the
    // drawing one's when it has none) and its matrix, under the current
    // state; what it changes in the state ends with it.
    void drawForm(const std::string& name) {
        if (depth_ >= kMaxFormDepth || !resources_.isDictionary()) return;
        QPDFObjectHandle xobjects = resources_.getKey("/XObject");
        if (!xobjects.isDictionary()) return;
        QPDFObjectHandle form = xobjects.getKey(name);
        if (!form.isStream()) return;
        QPDFObjectHandle dict = form.getDict();
        QPDFObjectHandle subtype = dict.getKey("/Subtype");
        if (!subtype.isName() || subtype.getName() != "/Form") return;
        if (!page_.formsRead.insert(form.getObjGen()).second) return;
        const std::string content = boundedStreamData(form, page_.contentLeft);
        page_.contentLeft -= std::min(content.size(), page_.contentLeft);
        Matrix matrix;
        QPDFObjectHandle m = dict.getKey("/Matrix");
        if (m.isArray() && m.getArrayNItems() == 6) {
            matrix = {numberOf(m.getArrayItem(0)), numberOf(m.getArrayItem(1)), numberOf(m.getArrayItem(2)),
                      numberOf(m.getArrayItem(3)), numberOf(m.getArrayItem(4)), numberOf(m.getArrayItem(5))};
        }
        QPDFObjectHandle resources = dict.getKey("/Resources");
        ContentWalk inner(resources.isDictionary() ? resources : resources_, page_, file_, depth_ + 1);
        inner.state = state;
        const Matrix ctm = matrix.then(state.ctm);
        if (ctm.finite()) inner.state.ctm = ctm;
        inner.run(content);
    }

    void advance(double tx) {
        if (state.font && state.font->vertical) {
            textMatrix_ = Matrix{1, 0, 0, 1, 0, -tx}.then(textMatrix_);
        } else {
            textMatrix_ = Matrix{1, 0, 0, 1, tx, 0}.then(textMatrix_);
        }
    }

    void show(const Operand& token) {
        if (!token.isString() || !state.font) return;
        const Font& font = *state.font;
        const double size = state.fontSize;
        font.split(token.text, codes_);
        for (const Font::Code& code : codes_) {
            if (file_.out.size() >= file_.bounds.glyphs) return;
            Matrix m = textMatrix_.then(state.ctm);
            double w = font.vertical ? 1000 : font.width(code);
            double tx = (w / 1000 * size + state.charSpacing +
                         (code.bytes == 1 && code.code == 32 ? state.wordSpacing : 0)) *
                        (font.vertical ? 1 : state.scale);
            PdfGlyph glyph;
            glyph.text = font.text(code, file_.gbk);
            glyph.x = state.rise * m.c + m.e;
            glyph.y = state.rise * m.d + m.f;
            glyph.size = std::fabs(size) * std::hypot(m.c, m.d);
            glyph.width = std::fabs(tx) * (font.vertical ? std::hypot(m.c, m.d) : std::hypot(m.a, m.b));
            glyph.page = page_.index;
            glyph.turn = quarterTurnOf(m);
            if (std::isfinite(glyph.x) && std::isfinite(glyph.y) && std::isfinite(glyph.size) &&
                std::isfinite(glyph.width) && !glyph.text.isEmpty()) {
                file_.out.push_back(std::move(glyph));
            }
            advance(tx);
        }
    }

    QPDFObjectHandle resources_;
    PageReading& page_;
    FileReading& file_;
    int depth_;
    std::vector<GraphicsState> stack_;
    Matrix textMatrix_, lineMatrix_;
    std::unordered_map<std::string, const Font*> fontsByName_;
    std::vector<Font::Code> codes_;
};

}  // namespace

void readPageGlyphs(QPDFPageObjectHelper& page, int index, FileReading& reading) {
    const std::string content = boundedPageContents(page, reading.bounds.contentBytes);
    PageReading pageReading{index, reading.bounds.contentBytes - content.size(), {}};
    ContentWalk walk(page.getAttribute("/Resources", false), pageReading, reading, 0);
    walk.run(content);
}

}  // namespace xh::pdftext
