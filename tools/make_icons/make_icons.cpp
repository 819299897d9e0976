// Draws the 14 system icons of images/ at 256 x 256 and saves them as palette PNGs.
// Usage: make_icons OUTDIR [SHEET.png]   (needs a Qt platform; QT_QPA_PLATFORM=offscreen works)
// SHEET.png, when given, is a preview of every icon at 36 x 36.
// The text uses DejaVu Sans Bold; other fonts give slightly different pictures.

#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QVector>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr int kSize = 256;

// Scales the outline of `text` to fill `box` and centres it there.
void draw_text(QPainter &p, const QRectF &box, const QString &text, const QColor &colour,
               bool condensed = false)
{
    QFont font(condensed ? QStringLiteral("DejaVu Sans Condensed") : QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(100);
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF b = path.boundingRect();
    // Letters a little taller than the font draws them stay readable when the icon is small.
    const qreal sx = std::min(box.width() / b.width(), box.height() / b.height());
    const qreal sy = std::min(box.height() / b.height(), sx * 1.3);
    QTransform t;
    t.translate(box.center().x(), box.center().y());
    t.scale(sx, sy);
    t.translate(-b.center().x(), -b.center().y());
    p.fillPath(t.map(path), colour);
}

void fill_round(QPainter &p, const QRectF &r, qreal radius, const QColor &c)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, c);
}

void fill_polygon(QPainter &p, const QPolygonF &poly, const QColor &c)
{
    QPainterPath path;
    path.addPolygon(poly);
    path.closeSubpath();
    p.fillPath(path, c);
}

// Gold contact fingers along the bottom edge of a cartridge.
void draw_contacts(QPainter &p, qreal left, qreal right, qreal top, qreal bottom, const QColor &base)
{
    fill_round(p, QRectF(left, top, right - left, bottom - top), 4, base.darker(160));
    const int n = 7;
    const qreal step = (right - left - 12) / n;
    for (int i = 0; i < n; ++i)
        fill_round(p, QRectF(left + 8 + i * step, top + 6, step - 6, bottom - top - 10), 2,
                   QColor(0xd4, 0xa8, 0x3a));
}

enum class CartShape { Chamfer, Plain, Wide, Round, Trapezoid, Notched, Short };

struct Cart {
    CartShape shape;
    QColor body;
    QColor label;
    QColor text;
    QString abbr;
};

void draw_cart(QPainter &p, const Cart &c)
{
    QPainterPath body;
    QRectF label;
    qreal contact_l = 0, contact_r = 0, contact_t = 0, contact_b = 0;
    switch (c.shape) {
    case CartShape::Chamfer:
        body.addPolygon(QPolygonF({{56, 12}, {200, 12}, {236, 48}, {236, 244}, {20, 244}, {20, 48}}));
        body.closeSubpath();
        label = QRectF(36, 52, 184, 140);
        contact_l = 52; contact_r = 204; contact_t = 206; contact_b = 238;
        break;
    case CartShape::Plain:
        body.addRoundedRect(QRectF(22, 10, 212, 236), 12, 12);
        label = QRectF(38, 26, 180, 134);
        contact_l = 0;
        break;
    case CartShape::Wide:
        body.addRoundedRect(QRectF(10, 30, 236, 196), 16, 16);
        label = QRectF(28, 48, 200, 130);
        contact_l = 44; contact_r = 212; contact_t = 190; contact_b = 220;
        break;
    case CartShape::Round: {
        QPainterPath top;
        top.addRoundedRect(QRectF(14, 12, 228, 120), 60, 60);
        body.addRect(QRectF(14, 72, 228, 172));
        body = body.united(top);
        label = QRectF(34, 40, 188, 142);
        contact_l = 52; contact_r = 204; contact_t = 206; contact_b = 238;
        break;
    }
    case CartShape::Trapezoid:
        body.addPolygon(QPolygonF({{10, 12}, {246, 12}, {222, 244}, {34, 244}}));
        body.closeSubpath();
        label = QRectF(34, 32, 188, 140);
        contact_l = 60; contact_r = 196; contact_t = 204; contact_b = 236;
        break;
    case CartShape::Notched:
        body.addPolygon(QPolygonF({{24, 12}, {232, 12}, {232, 204}, {212, 204}, {212, 244},
                                   {44, 244}, {44, 204}, {24, 204}}));
        body.closeSubpath();
        label = QRectF(40, 30, 176, 150);
        contact_l = 56; contact_r = 200; contact_t = 208; contact_b = 240;
        break;
    case CartShape::Short:
        body.addRoundedRect(QRectF(24, 40, 208, 204), 10, 10);
        body.addRoundedRect(QRectF(24, 18, 208, 40), 6, 6);
        body.setFillRule(Qt::WindingFill);
        label = QRectF(40, 66, 176, 130);
        contact_l = 0;
        break;
    }
    p.fillPath(body, c.body);
    if (contact_l > 0) {
        draw_contacts(p, contact_l, contact_r, contact_t, contact_b, c.body);
    } else {
        // Grip ridges where a cartridge without visible contacts is held.
        for (int i = 0; i < 3; ++i)
            fill_round(p, QRectF(label.left() + 10, 182 + i * 20, label.width() - 20, 9), 4,
                       c.body.darker(140));
    }
    fill_round(p, label, 10, c.label);
    draw_text(p, label.adjusted(12, 16, -12, -16), c.abbr, c.text, c.abbr.size() > 2);
}

// The flat card of the PC-Engine-type system: wide, thin, contacts along the left edge.
void draw_card(QPainter &p, const QColor &body, const QColor &label, const QColor &text,
               const QString &abbr)
{
    fill_round(p, QRectF(8, 40, 240, 176), 18, body);
    for (int i = 0; i < 6; ++i)
        fill_round(p, QRectF(18, 58 + i * 24, 22, 16), 3, QColor(0xd4, 0xa8, 0x3a));
    fill_round(p, QRectF(52, 54, 182, 148), 12, label);
    draw_text(p, QRectF(62, 76, 162, 104), abbr, text, true);
}

void draw_dpad(QPainter &p, const QPointF &centre, qreal arm, qreal width, const QColor &c)
{
    fill_round(p, QRectF(centre.x() - arm, centre.y() - width / 2, 2 * arm, width), 3, c);
    fill_round(p, QRectF(centre.x() - width / 2, centre.y() - arm, width, 2 * arm), 3, c);
}

void fill_circle(QPainter &p, const QPointF &centre, qreal r, const QColor &c)
{
    QPainterPath path;
    path.addEllipse(centre, r, r);
    p.fillPath(path, c);
}

void draw_portrait_handheld(QPainter &p, const QColor &body, const QColor &screen,
                            const QColor &text, const QString &abbr)
{
    QPainterPath shape;
    shape.addRoundedRect(QRectF(24, 4, 208, 248), 16, 16);
    QPainterPath corner;  // the big rounded lower-right corner
    corner.addRect(QRectF(160, 180, 72, 72));
    QPainterPath round;
    round.addRoundedRect(QRectF(24, 4, 208, 248), 64, 64);
    shape = shape.subtracted(corner).united(round.intersected(corner));
    p.fillPath(shape, body);
    fill_round(p, QRectF(36, 16, 184, 142), 10, QColor(0x4a, 0x4f, 0x5a));
    fill_round(p, QRectF(48, 26, 160, 122), 4, screen);
    draw_text(p, QRectF(56, 38, 144, 98), abbr, text);
    draw_dpad(p, QPointF(80, 204), 30, 20, QColor(0x2b, 0x2b, 0x2b));
    fill_circle(p, QPointF(156, 214), 16, QColor(0xa0, 0x1e, 0x5a));
    fill_circle(p, QPointF(194, 190), 16, QColor(0xa0, 0x1e, 0x5a));
}

void draw_landscape_handheld(QPainter &p, const QColor &body, const QColor &bezel,
                             const QColor &screen, const QColor &text, const QString &abbr)
{
    fill_round(p, QRectF(2, 30, 252, 196), 60, body);
    fill_round(p, QRectF(44, 40, 168, 176), 14, bezel);
    fill_round(p, QRectF(54, 50, 148, 156), 6, screen);
    draw_text(p, QRectF(58, 84, 140, 88), abbr, text, abbr.size() > 2);
    draw_dpad(p, QPointF(23, 128), 16, 11, bezel);
    fill_circle(p, QPointF(233, 112), 9, bezel);
    fill_circle(p, QPointF(227, 144), 9, bezel);
}

// A cartridge, an arrow down and a disk: reading a cartridge into a file.
void draw_dump(QPainter &p)
{
    const QColor cart(0x5f, 0x63, 0x68);
    QPainterPath body;
    body.addPolygon(QPolygonF({{66, 4}, {190, 4}, {190, 78}, {176, 78}, {176, 96}, {80, 96},
                               {80, 78}, {66, 78}}));
    body.closeSubpath();
    p.fillPath(body, cart);
    fill_round(p, QRectF(80, 16, 96, 50), 6, QColor(0xe8, 0xea, 0xed));
    for (int i = 0; i < 5; ++i)
        fill_round(p, QRectF(88 + i * 17, 82, 11, 10), 2, QColor(0xd4, 0xa8, 0x3a));

    const QColor arrow(0x2e, 0x9d, 0x3f);
    fill_round(p, QRectF(108, 100, 40, 40), 4, arrow);
    fill_polygon(p, QPolygonF({{72, 134}, {184, 134}, {128, 180}}), arrow);

    const QColor disk(0x1f, 0x5f, 0xbf);
    QPainterPath d;
    d.addPolygon(QPolygonF({{40, 160}, {196, 160}, {216, 180}, {216, 252}, {40, 252}}));
    d.closeSubpath();
    p.fillPath(d, disk);
    // The shutter and the label of the disk.
    fill_round(p, QRectF(84, 160, 88, 34), 3, QColor(0xc9, 0xd1, 0xdb));
    fill_round(p, QRectF(140, 166, 20, 22), 2, disk);
    fill_round(p, QRectF(60, 208, 136, 44), 5, QColor(0xf5, 0xf5, 0xf5));
    fill_round(p, QRectF(72, 220, 112, 7), 3, QColor(0xb0, 0xb6, 0xbe));
    fill_round(p, QRectF(72, 234, 80, 7), 3, QColor(0xb0, 0xb6, 0xbe));
    // The arrow's tip overlaps the disk so the two read as one motion.
    fill_polygon(p, QPolygonF({{100, 157}, {156, 157}, {128, 180}}), arrow);
}

// Reduces an antialiased ARGB picture to at most 256 colours.
// The flat fills (frequent colours) are kept exact; the edge shades are clustered around them.
QImage to_palette(const QImage &argb)
{
    const QImage src = argb.convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < src.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        for (int x = 0; x < src.width(); ++x)
            ++counts[qAlpha(line[x]) == 0 ? 0u : line[x]];
    }
    std::vector<std::pair<QRgb, int>> colours;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        colours.emplace_back(it.key(), it.value());
    std::sort(colours.begin(), colours.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });

    auto dist = [](QRgb a, const double *c) {
        const double d[4] = {qRed(a) - c[0], qGreen(a) - c[1], qBlue(a) - c[2], qAlpha(a) - c[3]};
        return d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + 2 * d[3] * d[3];
    };

    const size_t k = std::min<size_t>(256, colours.size());
    std::vector<std::array<double, 4>> centre(k);
    std::vector<bool> fixed(k);
    for (size_t i = 0; i < k; ++i) {
        const QRgb c = colours[i].first;
        centre[i] = {double(qRed(c)), double(qGreen(c)), double(qBlue(c)), double(qAlpha(c))};
        fixed[i] = colours[i].second >= 200;
    }
    std::vector<size_t> owner(colours.size());
    for (int round = 0; round < 12 && colours.size() > k; ++round) {
        std::vector<std::array<double, 5>> sum(k, {0, 0, 0, 0, 0});
        for (size_t j = 0; j < colours.size(); ++j) {
            double best = std::numeric_limits<double>::max();
            for (size_t i = 0; i < k; ++i) {
                const double d = dist(colours[j].first, centre[i].data());
                if (d < best) {
                    best = d;
                    owner[j] = i;
                }
            }
            const QRgb c = colours[j].first;
            const double w = colours[j].second;
            auto &s = sum[owner[j]];
            s[0] += w * qRed(c); s[1] += w * qGreen(c); s[2] += w * qBlue(c); s[3] += w * qAlpha(c);
            s[4] += w;
        }
        for (size_t i = 0; i < k; ++i)
            if (!fixed[i] && sum[i][4] > 0)
                for (int ch = 0; ch < 4; ++ch)
                    centre[i][ch] = sum[i][ch] / sum[i][4];
    }

    QVector<QRgb> table(static_cast<int>(k));
    for (size_t i = 0; i < k; ++i) {
        auto ch = [&](int n) { return std::clamp(int(centre[i][n] + 0.5), 0, 255); };
        table[int(i)] = qRgba(ch(0), ch(1), ch(2), ch(3));
    }
    QImage out(src.size(), QImage::Format_Indexed8);
    out.setColorTable(table);
    QHash<QRgb, uchar> lookup;
    for (int y = 0; y < src.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        uchar *dst = out.scanLine(y);
        for (int x = 0; x < src.width(); ++x) {
            const QRgb c = qAlpha(line[x]) == 0 ? 0u : line[x];
            auto it = lookup.constFind(c);
            if (it == lookup.constEnd()) {
                size_t best_i = 0;
                double best = std::numeric_limits<double>::max();
                for (size_t i = 0; i < k; ++i) {
                    const double d = dist(c, centre[i].data());
                    if (d < best) {
                        best = d;
                        best_i = i;
                    }
                }
                it = lookup.insert(c, uchar(best_i));
            }
            dst[x] = *it;
        }
    }
    return out;
}

struct Icon {
    const char *file;
    std::function<void(QPainter &)> draw;
};

QVector<Icon> icons()
{
    auto cart = [](CartShape s, QColor body, QColor label, QColor text, const char *abbr) {
        return [=](QPainter &p) { draw_cart(p, {s, body, label, text, QString::fromLatin1(abbr)}); };
    };
    const QColor white(0xff, 0xff, 0xff);
    const QColor ink(0x1c, 0x1c, 0x1c);
    return {
        {"md.png", cart(CartShape::Chamfer, QColor(0x1e, 0x1e, 0x1e), QColor(0xd3, 0x2f, 0x2f), white, "MD")},
        {"nes.png", cart(CartShape::Plain, QColor(0x9e, 0x9e, 0x9e), ink, QColor(0xff, 0x52, 0x52), "NES")},
        {"fc.png", cart(CartShape::Wide, QColor(0xb7, 0x1c, 0x1c), QColor(0xff, 0xe0, 0x82), QColor(0x8b, 0x10, 0x10), "FC")},
        {"sfc.png", cart(CartShape::Round, QColor(0xbd, 0xbd, 0xc4), QColor(0x5e, 0x35, 0xb1), white, "SFC")},
        {"n64.png", cart(CartShape::Trapezoid, QColor(0x42, 0x42, 0x42), QColor(0x2e, 0x9d, 0x3f), white, "N64")},
        {"sms.png", cart(CartShape::Notched, QColor(0x15, 0x65, 0xc0), white, QColor(0x0d, 0x47, 0xa1), "SMS")},
        {"msx.png", cart(CartShape::Short, QColor(0x45, 0x5a, 0x64), QColor(0xff, 0xc1, 0x07), ink, "MSX")},
        {"pce.png", [=](QPainter &p) {
             draw_card(p, QColor(0xef, 0x6c, 0x00), white, QColor(0xd8, 0x43, 0x15), QStringLiteral("PCE"));
         }},
        {"gb.png", [=](QPainter &p) {
             draw_portrait_handheld(p, QColor(0xcf, 0xcf, 0xc4), QColor(0x9b, 0xbc, 0x0f),
                                    QColor(0x0f, 0x38, 0x0f), QStringLiteral("GB"));
         }},
        {"gba.png", [=](QPainter &p) {
             draw_landscape_handheld(p, QColor(0x39, 0x49, 0xab), QColor(0x1a, 0x23, 0x5e),
                                     QColor(0xe3, 0xf2, 0xfd), QColor(0x28, 0x35, 0x93),
                                     QStringLiteral("GBA"));
         }},
        {"gg.png", [=](QPainter &p) {
             draw_landscape_handheld(p, QColor(0xad, 0x14, 0x57), QColor(0x21, 0x21, 0x21),
                                     QColor(0x80, 0xde, 0xea), ink, QStringLiteral("GG"));
         }},
        {"ngp.png", [=](QPainter &p) {
             draw_landscape_handheld(p, QColor(0xf9, 0xa8, 0x25), QColor(0x4e, 0x34, 0x2e),
                                     QColor(0xff, 0xf8, 0xe1), QColor(0x4e, 0x34, 0x2e),
                                     QStringLiteral("NGP"));
         }},
        {"wsc.png", [=](QPainter &p) {
             draw_landscape_handheld(p, QColor(0x00, 0x97, 0xa7), QColor(0x00, 0x4d, 0x56),
                                     QColor(0xe0, 0xf7, 0xfa), QColor(0x00, 0x60, 0x64),
                                     QStringLiteral("WSC"));
         }},
        {"dump.png", draw_dump},
    };
}

QImage render(const Icon &icon)
{
    QImage img(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    icon.draw(p);
    p.end();
    return to_palette(img);
}

// Every saved icon at list size on light and dark backgrounds, and enlarged below.
bool write_sheet(const QDir &dir, const QVector<Icon> &list, const QString &sheet)
{
    const int n = list.size();
    const int big = 128, small = 36, gap = 8;
    const int per_row = 7;
    QImage img(per_row * (big + gap) + gap,
               2 * (small + 2 * gap) + ((n + per_row - 1) / per_row) * (big + gap) + gap,
               QImage::Format_ARGB32);
    img.fill(QColor(0xf0, 0xf0, 0xf0));
    QPainter p(&img);
    p.fillRect(0, small + 2 * gap, img.width(), small + 2 * gap, QColor(0x30, 0x30, 0x30));
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < n; ++i) {
        QImage icon(dir.filePath(QString::fromLatin1(list[i].file)));
        if (icon.isNull())
            return false;
        const QImage s = icon.scaled(small, small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        p.drawImage(gap + i * (small + gap), gap, s);
        p.drawImage(gap + i * (small + gap), small + 3 * gap, s);
        // The list-size picture enlarged without smoothing, to judge it pixel by pixel.
        p.drawImage(QPoint(gap + (i % per_row) * (big + gap),
                           2 * (small + 2 * gap) + (i / per_row) * (big + gap)),
                    s.scaled(3 * small, 3 * small));
    }
    p.end();
    return img.save(sheet);
}

}  // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_icons OUTDIR [SHEET.png]\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const QVector<Icon> list = icons();
    for (const Icon &icon : list) {
        const QString path = dir.filePath(QString::fromLatin1(icon.file));
        if (!render(icon).save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    if (argc == 3 && !write_sheet(dir, list, QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
