// quarry-artwork: draws every picture of the program (icons, skin strips,
// background bitmaps, the two animations) into one folder, named by resource
// number (see desktop/controls/resources.hpp).
//
//   quarry-artwork OUTPUT_DIR [ICON_DIR]
//
// ICON_DIR receives the program icon at the sizes of the desktop's icon
// theme, NxN.png, for the installed program.
//
// One palette for everything: the warm greys of cut sandstone, a copper
// accent, the teal of quarry water and a dark ink for outlines.
#include "gif_writer.hpp"
#include "quarry/version.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <cmath>
#include <cstdio>
#include <functional>

using quarry::artwork::GifFrame;
using quarry::artwork::WriteGif;

namespace {

// The palette.
const QColor kInk(0x2B, 0x26, 0x22);
const QColor kStoneDark(0x6B, 0x62, 0x59);
const QColor kStone(0x8C, 0x82, 0x79);
const QColor kStoneLight(0xB5, 0xAA, 0x9C);
const QColor kSand(0xD9, 0xCF, 0xC1);
const QColor kPale(0xEE, 0xE8, 0xDF);
const QColor kCopper(0xB8, 0x6A, 0x2A);
const QColor kOchre(0xE0, 0x9A, 0x3E);
const QColor kWater(0x2E, 0x6F, 0x7A);
const QColor kWaterLight(0x5F, 0xA9, 0xAC);
const QColor kSky(0x3B, 0x5A, 0x78);
const QColor kSkyLight(0x9C, 0xB9, 0xCC);
const QColor kMoss(0x5E, 0x7D, 0x3C);
const QColor kSlate(0x4A, 0x5E, 0x86);
const QColor kRust(0x9A, 0x45, 0x2E);

QString out_dir;
QString icon_dir; // the program icon for the desktop, when given

void save(const QImage &image, const QString &name)
{
    const QString path = out_dir + QLatin1Char('/') + name;
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "quarry-artwork: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

QImage canvas(int w, int h, QColor fill = Qt::transparent)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

// ---------------------------------------------------------------- icons

// Icons are drawn on a 16-unit grid and scaled to their size.
using IconPainter = std::function<void(QPainter &)>;

QImage icon(int size, const IconPainter &draw)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    draw(p);
    return image;
}

QPen ink(double width = 1.0)
{
    QPen pen(kInk, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

QLinearGradient vertical(double top, double bottom, QColor a, QColor b)
{
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    return g;
}

// A sheet of paper with ruled rows (the LBA list).
void sheet(QPainter &p, QRectF r, int rows = 4)
{
    p.setPen(ink(0.9));
    p.setBrush(vertical(r.top(), r.bottom(), kPale, kSand));
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - 3, r.top());
    path.lineTo(r.right(), r.top() + 3);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.drawPath(path);
    p.setPen(QPen(kStone, 0.9));
    for (int i = 0; i < rows; ++i) {
        const double y = r.top() + 3.5 + i * (r.height() - 5) / rows;
        p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
    }
}

// A cut stone block seen from the front and above.
void block(QPainter &p, QRectF r, QColor top = kSand, QColor face = kStoneLight)
{
    const double d = r.height() * 0.3;
    QPolygonF topFace{
        {r.left(), r.top() + d}, {r.left() + d, r.top()}, {r.right(), r.top()}, {r.right() - d, r.top() + d}};
    QPolygonF side{
        {r.right() - d, r.top() + d}, {r.right(), r.top()}, {r.right(), r.bottom() - d}, {r.right() - d, r.bottom()}};
    QRectF front(QPointF(r.left(), r.top() + d), QPointF(r.right() - d, r.bottom()));
    p.setPen(ink(0.9));
    p.setBrush(face);
    p.drawRect(front);
    p.setBrush(top);
    p.drawPolygon(topFace);
    p.setBrush(kStone);
    p.drawPolygon(side);
}

// An arrow from a to b with a filled head, in copper.
void arrow(QPainter &p, QPointF a, QPointF b, QColor colour = kCopper, double width = 2.2)
{
    const QLineF line(a, b);
    const double angle = std::atan2(b.y() - a.y(), b.x() - a.x());
    const double head = 4.2;
    QPointF left(b.x() - head * std::cos(angle - 0.6), b.y() - head * std::sin(angle - 0.6));
    QPointF right(b.x() - head * std::cos(angle + 0.6), b.y() - head * std::sin(angle + 0.6));
    QPointF base((left.x() + right.x()) / 2, (left.y() + right.y()) / 2);
    // Dark rim under the arrow so it reads on any background.
    p.setPen(QPen(kInk, width + 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(a, base);
    p.setBrush(kInk);
    p.setPen(QPen(kInk, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolygon(QPolygonF{b, left, right});
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(a, base);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(QPolygonF{b, left, right});
}

void folder(QPainter &p)
{
    p.setPen(ink(0.9));
    p.setBrush(kCopper);
    QPainterPath back;
    back.moveTo(1.5, 3.5);
    back.lineTo(6, 3.5);
    back.lineTo(7.5, 5);
    back.lineTo(14.5, 5);
    back.lineTo(14.5, 13.5);
    back.lineTo(1.5, 13.5);
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(vertical(6, 14, kOchre, kCopper));
    p.drawPolygon(QPolygonF{{3.5, 7}, {15.5, 7}, {13.5, 13.5}, {1.5, 13.5}});
}

void pickaxe(QPainter &p, double scale = 1.0)
{
    p.save();
    p.scale(scale, scale);
    // Handle.
    p.setPen(QPen(kInk, 3.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 13), QPointF(11, 5));
    p.setPen(QPen(QColor(0x8A, 0x5A, 0x32), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 13), QPointF(11, 5));
    // Head: a curved blade.
    QPainterPath head;
    head.moveTo(5.5, 2.5);
    head.quadTo(11, 2.5, 14.5, 8.5);
    head.quadTo(11.5, 5.5, 9, 5.5);
    head.quadTo(7.5, 4.5, 5.5, 2.5);
    p.setPen(ink(0.9));
    p.setBrush(vertical(2, 9, QColor(0xC9, 0xCD, 0xD0), QColor(0x7C, 0x84, 0x8A)));
    p.drawPath(head);
    p.restore();
}

void chain(QPainter &p, QColor colour)
{
    auto link = [&](QPointF c, double angle) {
        p.save();
        p.translate(c);
        p.rotate(angle);
        p.setPen(QPen(kInk, 3.4));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(-4.5, -2.2, 9, 4.4), 2.2, 2.2);
        p.setPen(QPen(colour, 1.8));
        p.drawRoundedRect(QRectF(-4.5, -2.2, 9, 4.4), 2.2, 2.2);
        p.restore();
    };
    link(QPointF(5.2, 10.8), -45);
    link(QPointF(10.8, 5.2), -45);
}

void door(QPainter &p)
{
    p.setPen(ink(0.9));
    p.setBrush(kStoneLight);
    p.drawRect(QRectF(2.5, 1.5, 8, 13)); // frame
    p.setBrush(vertical(2, 14, QColor(0x9A, 0x64, 0x3A), QColor(0x6E, 0x43, 0x24)));
    p.drawPolygon(QPolygonF{{2.5, 1.5}, {7.5, 3}, {7.5, 15.5}, {2.5, 14.5}}); // door swung open
    p.setBrush(kOchre);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(6.3, 9), 0.8, 0.8);
    arrow(p, QPointF(9, 8), QPointF(15.2, 8), kCopper, 2.0);
}

void disk_badge(QPainter &p, QColor colour, const std::function<void(QPainter &)> &mark)
{
    QRadialGradient g(QPointF(6, 5), 10);
    g.setColorAt(0, colour.lighter(140));
    g.setColorAt(1, colour.darker(115));
    p.setPen(ink(0.9));
    p.setBrush(g);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    mark(p);
}

void make_icons()
{
    struct Icon {
        int id;
        IconPainter draw;
        bool large; // comes at 32 x 32 as well
    };
    const Icon icons[] = {
        // The program: a cut stone block with a pickaxe resting on it.
        {128,
         [](QPainter &p) {
             block(p, QRectF(1.5, 6.5, 12, 9));
             p.setPen(QPen(kStone, 0.7));
             p.drawLine(QPointF(1.5, 12), QPointF(10.8, 12));
             p.drawLine(QPointF(6, 9.2), QPointF(6, 12));
             p.drawLine(QPointF(4, 12), QPointF(4, 15.5));
             pickaxe(p);
         },
         true},
        // Extract LBA: the list comes out of the archive.
        {214,
         [](QPainter &p) {
             block(p, QRectF(0.5, 8.5, 9, 7));
             sheet(p, QRectF(6.5, 0.5, 9, 11), 3);
             arrow(p, QPointF(3.5, 8), QPointF(3.5, 2.2), kCopper, 1.8);
         },
         false},
        // Extract File: members come out of the stone.
        {215,
         [](QPainter &p) {
             block(p, QRectF(0.5, 6.5, 11, 9));
             p.setPen(ink(0.8));
             p.setBrush(kPale);
             p.drawRect(QRectF(10.5, 1.5, 5, 6));
             arrow(p, QPointF(6, 8.5), QPointF(12.5, 3.5), kCopper, 1.8);
         },
         false},
        // Rebuild LBA: the list is written back, with a chisel.
        {216,
         [](QPainter &p) {
             sheet(p, QRectF(1.5, 0.5, 10, 14), 4);
             p.setPen(QPen(kInk, 3.2, Qt::SolidLine, Qt::RoundCap));
             p.drawLine(QPointF(8, 14), QPointF(14.5, 6));
             p.setPen(QPen(kOchre, 1.8, Qt::SolidLine, Qt::RoundCap));
             p.drawLine(QPointF(8.2, 13.7), QPointF(14.5, 6));
             p.setPen(QPen(QColor(0xC9, 0xCD, 0xD0), 1.8, Qt::SolidLine, Qt::FlatCap));
             p.drawLine(QPointF(8.2, 13.7), QPointF(9.6, 12));
         },
         false},
        // Rebuild File: members go back into a new stone.
        {217,
         [](QPainter &p) {
             block(p, QRectF(0.5, 7.5, 12, 8), kSand, QColor(0xC9, 0xBD, 0xA8));
             p.setPen(ink(0.8));
             p.setBrush(kPale);
             p.drawRect(QRectF(1.5, 0.5, 5, 6));
             arrow(p, QPointF(6.5, 3.5), QPointF(11, 9), kMoss.lighter(130), 1.8);
         },
         false},
        // Open.
        {218, [](QPainter &p) { folder(p); }, false},
        // About: an "i" on a teal pebble.
        {219,
         [](QPainter &p) {
             disk_badge(p, kWater, [](QPainter &q) {
                 q.setPen(Qt::NoPen);
                 q.setBrush(kPale);
                 q.drawEllipse(QPointF(8, 4.8), 1.3, 1.3);
                 q.drawRoundedRect(QRectF(6.8, 7, 2.4, 5.5), 0.8, 0.8);
             });
         },
         false},
        // Exit.
        {220, [](QPainter &p) { door(p); }, false},
        // OK: a check mark on a moss pebble.
        {255,
         [](QPainter &p) {
             disk_badge(p, kMoss, [](QPainter &q) {
                 q.setPen(QPen(kPale, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                 q.setBrush(Qt::NoBrush);
                 q.drawPolyline(QPolygonF{{4.6, 8.3}, {7, 10.8}, {11.6, 5.4}});
             });
         },
         false},
        // Relinker: two chain links.
        {288, [](QPainter &p) { chain(p, QColor(0xC9, 0xCD, 0xD0)); }, false},
        // Relinker window: Open a list.
        {290,
         [](QPainter &p) {
             folder(p);
             p.setPen(QPen(kPale, 1.0));
             p.drawLine(QPointF(5, 9.5), QPointF(12.5, 9.5));
             p.drawLine(QPointF(4.5, 11.5), QPointF(12, 11.5));
         },
         false},
        // Select: a highlighted row and a pointer.
        {291,
         [](QPainter &p) {
             sheet(p, QRectF(0.5, 0.5, 11, 14), 4);
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(kWaterLight.red(), kWaterLight.green(), kWaterLight.blue(), 200));
             p.drawRect(QRectF(1.5, 6, 9, 3));
             QPolygonF pointer{{8, 6.5}, {8, 15.5}, {10.2, 13.3}, {11.8, 16}, {13.2, 15.2}, {11.7, 12.6}, {14.5, 12.4}};
             p.setPen(ink(0.9));
             p.setBrush(Qt::white);
             p.drawPolygon(pointer);
         },
         false},
        // Relink: a chain link and an arrow to its new place.
        {292,
         [](QPainter &p) {
             chain(p, kOchre);
             arrow(p, QPointF(2, 3), QPointF(7, 3), kWaterLight, 1.8);
         },
         false},
        // Sort (the list's columns).
        {293,
         [](QPainter &p) {
             p.setPen(Qt::NoPen);
             for (int i = 0; i < 4; ++i) {
                 p.setBrush(kInk);
                 p.drawRect(QRectF(1.5, 2 + i * 3.4, 4 + i * 2.2, 2.4));
                 p.setBrush(i % 2 ? kStoneLight : kSand);
                 p.drawRect(QRectF(2, 2.5 + i * 3.4, 3 + i * 2.2, 1.4));
             }
             arrow(p, QPointF(13.5, 2), QPointF(13.5, 14.5), kCopper, 1.8);
         },
         false},
        // Load: the list flows into the table.
        {294,
         [](QPainter &p) {
             sheet(p, QRectF(0.5, 0.5, 9, 11), 3);
             p.setPen(ink(0.8));
             p.setBrush(kStoneLight);
             p.drawRect(QRectF(5.5, 10.5, 10, 5));
             p.setPen(QPen(kStoneDark, 0.8));
             p.drawLine(QPointF(5.5, 13), QPointF(15.5, 13));
             arrow(p, QPointF(12.5, 1.5), QPointF(12.5, 9), kCopper, 1.8);
         },
         false},
        // Save: a stone tablet with a copper label.
        {295,
         [](QPainter &p) {
             p.setPen(ink(0.9));
             p.setBrush(vertical(1, 15, kStoneLight, kStone));
             p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 1.5, 1.5);
             p.setBrush(kPale);
             p.drawRect(QRectF(4, 1.5, 8, 5));
             p.setBrush(kCopper);
             p.drawRect(QRectF(4, 9.5, 8, 5));
             p.setPen(Qt::NoPen);
             p.setBrush(kInk);
             p.drawRect(QRectF(9.5, 2.5, 1.5, 3));
         },
         false},
        // Exit (relinker).
        {296, [](QPainter &p) { door(p); }, false},
        // Relinker window: a chain on a list.
        {298,
         [](QPainter &p) {
             sheet(p, QRectF(0.5, 0.5, 11, 14), 4);
             p.save();
             p.translate(3, 2.5);
             p.scale(0.8, 0.8);
             chain(p, kOchre);
             p.restore();
         },
         true},
    };
    if (!icon_dir.isEmpty()) {
        // The program's icon for the desktop's icon theme, at the usual sizes.
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            const QString path = QStringLiteral("%1/%2x%2.png").arg(icon_dir).arg(size);
            if (!icon(size, icons[0].draw).save(path, "PNG")) {
                std::fprintf(stderr, "quarry-artwork: cannot write %s\n", qPrintable(path));
                std::exit(1);
            }
        }
    }
    for (const Icon &i : icons) {
        if (i.large) {
            save(icon(32, i.draw), QStringLiteral("%1.png").arg(i.id));
            save(icon(16, i.draw), QStringLiteral("%1-16.png").arg(i.id));
        } else {
            save(icon(16, i.draw), QStringLiteral("%1.png").arg(i.id));
        }
    }
}

// ---------------------------------------------------------- skin strips

// Nine cells of 10 x 16: the recessed stone channel (cells 0, 1, 6, 7, 8)
// and a rounded bar in the operation's colour (cells 2 to 5). Cell 4 changes
// only from top to bottom, so it tiles at any position.
void make_strip(int id, QColor bar)
{
    QImage strip = canvas(90, 16, kSand);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    auto cell = [&](int index) {
        p.setClipRect(index * 10, 0, 10, 16);
        return QRectF(index * 10, 0, 10, 16);
    };
    auto channel = [&](QRectF r) {
        p.fillRect(r, vertical(0, 16, kStone, kStoneLight));
        p.fillRect(QRectF(r.left(), 0, r.width(), 1), kStoneDark);
        p.fillRect(QRectF(r.left(), 1, r.width(), 1), kStone.darker(110));
        p.fillRect(QRectF(r.left(), 15, r.width(), 1), kSand);
    };
    QLinearGradient fill(0, 0, 0, 16);
    fill.setColorAt(0, bar.lighter(150));
    fill.setColorAt(0.45, bar.lighter(110));
    fill.setColorAt(0.55, bar);
    fill.setColorAt(1, bar.darker(140));
    auto bar_rect = [&](QRectF r) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRect(r.adjusted(0, 2, 0, -2));
        p.fillRect(QRectF(r.left(), 2, r.width(), 1), bar.darker(160));
        p.fillRect(QRectF(r.left(), 13, r.width(), 1), bar.darker(170));
        p.fillRect(QRectF(r.left(), 3, r.width(), 1), bar.lighter(170));
    };
    // 0: left end of the track, rounded.
    {
        QRectF r = cell(0);
        p.fillRect(r, kSand);
        QPainterPath path;
        path.addRoundedRect(QRectF(r.left(), 0, 14, 16), 4, 4);
        p.setClipPath(path, Qt::IntersectClip);
        channel(r);
        p.setClipping(false);
    }
    // 1, 7: plain track.
    channel(cell(1));
    channel(cell(7));
    // 6: track with the bar's shadow at its left.
    {
        QRectF r = cell(6);
        channel(r);
        QLinearGradient shadow(r.left(), 0, r.left() + 6, 0);
        shadow.setColorAt(0, QColor(0, 0, 0, 70));
        shadow.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(QRectF(r.left(), 2, 6, 12), shadow);
    }
    // 8: right end of the track, rounded.
    {
        QRectF r = cell(8);
        p.fillRect(r, kSand);
        QPainterPath path;
        path.addRoundedRect(QRectF(r.right() - 14, 0, 14, 16), 4, 4);
        p.setClipPath(path, Qt::IntersectClip);
        channel(r);
        p.setClipping(false);
    }
    // 4: the filled part.
    {
        QRectF r = cell(4);
        channel(r);
        bar_rect(r);
    }
    // 3: the marker, a chipped facet in the middle of the bar.
    {
        QRectF r = cell(3);
        channel(r);
        bar_rect(r);
        p.setPen(QPen(bar.lighter(175), 1));
        p.drawLine(QPointF(r.left() + 3.5, 5), QPointF(r.left() + 3.5, 11));
        p.drawLine(QPointF(r.left() + 6.5, 5), QPointF(r.left() + 6.5, 11));
        p.setPen(QPen(bar.darker(150), 1));
        p.drawLine(QPointF(r.left() + 4.5, 5), QPointF(r.left() + 4.5, 11));
        p.drawLine(QPointF(r.left() + 7.5, 5), QPointF(r.left() + 7.5, 11));
    }
    // 2 and 5: the bar's rounded caps over the track.
    for (int index : {2, 5}) {
        QRectF r = cell(index);
        channel(r);
        QPainterPath cap;
        if (index == 2)
            cap.addRoundedRect(QRectF(r.left() + 1, 2, 16, 12), 5, 5);
        else
            cap.addRoundedRect(QRectF(r.right() - 17, 2, 16, 12), 5, 5);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawPath(cap);
        p.setPen(QPen(bar.darker(170), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(cap);
        p.setPen(QPen(bar.lighter(170), 1));
        p.drawLine(QPointF(index == 2 ? r.left() + 4 : r.left(), 3.5),
                   QPointF(index == 2 ? r.right() : r.right() - 4, 3.5));
    }
    p.end();
    save(strip.convertToFormat(QImage::Format_RGB32), QStringLiteral("%1.png").arg(id));
}

// ------------------------------------------------------------ backgrounds

// Deterministic noise for stone grain.
quint32 hash(int x, int y, quint32 seed)
{
    quint32 h = quint32(x) * 374761393u + quint32(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Sandstone: horizontal strata, fine grain and faint block joints.
void stone_wall(QImage &image, QRect area, QColor base, quint32 seed, double contrast)
{
    QPainter p(&image);
    p.setClipRect(area);
    p.fillRect(area, base);
    QRandomGenerator random(seed);
    // Strata.
    int y = area.top();
    while (y < area.bottom()) {
        const int h = 6 + int(random.bounded(18));
        const double shade = (random.bounded(100) - 50) / 50.0 * contrast;
        QColor c = shade > 0 ? base.lighter(100 + int(shade * 12)) : base.darker(100 + int(-shade * 12));
        p.fillRect(QRect(area.left(), y, area.width(), h), c);
        p.fillRect(QRect(area.left(), y + h - 1, area.width(), 1), base.darker(100 + int(6 * contrast)));
        y += h;
    }
    // Block joints: vertical lines, offset from layer to layer.
    random.seed(seed + 7);
    for (int row = area.top(); row < area.bottom(); row += 28) {
        int x = area.left() - int(random.bounded(60));
        while (x < area.right()) {
            x += 60 + int(random.bounded(70));
            p.fillRect(QRect(x, row, 1, 28), base.darker(100 + int(10 * contrast)));
            p.fillRect(QRect(x + 1, row, 1, 28), base.lighter(100 + int(6 * contrast)));
        }
        p.fillRect(QRect(area.left(), row, area.width(), 1), base.darker(100 + int(9 * contrast)));
    }
    p.end();
    // Grain.
    for (int yy = area.top(); yy <= area.bottom(); ++yy) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(yy));
        for (int xx = area.left(); xx <= area.right(); ++xx) {
            const int n = int(hash(xx, yy, seed) % 13) - 6;
            const int d = int(n * contrast);
            const QRgb c = line[xx];
            line[xx] = qRgba(qBound(0, qRed(c) + d, 255), qBound(0, qGreen(c) + d, 255), qBound(0, qBlue(c) + d, 255),
                             qAlpha(c));
        }
    }
}

// Terraced quarry walls against a sky, from `top` to `bottom`.
void quarry_terraces(QPainter &p, int width, int top, int bottom, quint32 seed, bool distant)
{
    QRandomGenerator random(seed);
    const int steps = 4;
    for (int step = 0; step < steps; ++step) {
        const double depth = double(step) / steps;
        QColor face = distant ? kStoneLight.lighter(112 - int(depth * 10)) : kStoneLight.darker(112 + step * 14);
        QColor ledge = face.lighter(118);
        const int y0 = top + (bottom - top) * step / steps;
        const int h = (bottom - top) / steps + 2;
        QPolygonF wall;
        wall << QPointF(0, bottom);
        int x = 0;
        double edge = y0 + random.bounded(4);
        while (x <= width) {
            wall << QPointF(x, edge);
            x += 18 + int(random.bounded(40));
            edge = y0 + random.bounded(5);
        }
        wall << QPointF(width, bottom);
        p.setPen(Qt::NoPen);
        p.setBrush(vertical(y0, y0 + h, ledge, face));
        p.drawPolygon(wall);
        // Ledge line and cut marks.
        p.setPen(QPen(face.darker(125), 1));
        for (int mark = int(random.bounded(30)); mark < width; mark += 24 + int(random.bounded(30)))
            p.drawLine(QPointF(mark, y0 + 4), QPointF(mark + 2, y0 + h - 2));
    }
}

QImage banner()
{
    // 575 x 80: sky and terraced quarry walls above, the quarry pond below
    // (the ripple works on the lower 40 rows).
    QImage image = canvas(575, 80, kSky);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(0, 0, 575, 40), vertical(0, 40, kSky.darker(115), kSkyLight));
    // Far rim and terraces.
    quarry_terraces(p, 575, 22, 42, 11, false);
    p.end();
    // Water: reflection of the terraces, darker and tinted.
    const QImage upper = image.copy(0, 22, 575, 18).mirrored(false, true);
    p.begin(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(0, 40, 575, 40), vertical(40, 80, kWaterLight, kWater.darker(130)));
    {
        QPainter &w = p;
        w.setOpacity(0.35);
        w.drawImage(0, 40, upper);
        w.setOpacity(1);
        // Ripples drawn still: thin light lines.
        QRandomGenerator random(5);
        for (int i = 0; i < 60; ++i) {
            const double y = 42 + random.bounded(37.0);
            const double x = random.bounded(575.0);
            const double len = 8 + random.bounded(30.0);
            w.setPen(QPen(QColor(255, 255, 255, 30 + int(random.bounded(40))), 1));
            w.drawLine(QPointF(x, y), QPointF(x + len, y));
        }
        w.fillRect(QRect(0, 40, 575, 1), QColor(255, 255, 255, 90));
    }
    // The title, cut into the stone: a dark shadow, a pale face.
    QFont title(QStringLiteral("DejaVu Serif"), 22, QFont::Bold);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    p.setFont(title);
    const QRect titleRect(18, 2, 300, 36);
    p.setPen(QColor(0, 0, 0, 120));
    p.drawText(titleRect.translated(2, 2), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("QUARRY"));
    p.setPen(kPale);
    p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("QUARRY"));
    QFont sub(QStringLiteral("DejaVu Sans"), 8);
    sub.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    p.setFont(sub);
    p.setPen(QColor(0, 0, 0, 110));
    p.drawText(QRect(183, 4, 250, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("ARCHIVE WORKBENCH  \u00B7  V1.01"));
    p.setPen(kSand);
    p.drawText(QRect(182, 3, 250, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("ARCHIVE WORKBENCH  \u00B7  V1.01"));
    // A small pickaxe mark at the right.
    p.translate(530, 2);
    p.scale(2.0, 2.0);
    pickaxe(p);
    return image;
}

QImage lower_background(int w, int h, QColor base, quint32 seed)
{
    QImage image = canvas(w, h, base);
    stone_wall(image, image.rect(), base, seed, 0.6);
    // A soft light from the top so the controls sit in a lit area.
    QPainter p(&image);
    QLinearGradient light(0, 0, 0, h);
    light.setColorAt(0, QColor(255, 255, 255, 60));
    light.setColorAt(0.4, QColor(255, 255, 255, 0));
    light.setColorAt(1, QColor(0, 0, 0, 30));
    p.fillRect(image.rect(), light);
    return image;
}

QImage about_background()
{
    QImage image = lower_background(420, 215, kSand, 258);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A quarry view along the bottom right, faded into the stone.
    QImage view = canvas(420, 70);
    {
        QPainter v(&view);
        v.setRenderHint(QPainter::Antialiasing);
        v.fillRect(view.rect(), vertical(0, 70, kSkyLight, kSkyLight.lighter(115)));
        quarry_terraces(v, 420, 14, 50, 3, false);
        v.fillRect(QRect(0, 50, 420, 20), vertical(50, 70, kWaterLight, kWater));
    }
    QLinearGradient fade(0, 0, 420, 0);
    fade.setColorAt(0, QColor(0, 0, 0, 0));
    fade.setColorAt(0.55, QColor(0, 0, 0, 0));
    fade.setColorAt(1, QColor(0, 0, 0, 255));
    {
        QPainter v(&view);
        v.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        v.fillRect(view.rect(), fade);
    }
    p.setOpacity(0.8);
    p.drawImage(0, 145, view);
    p.setOpacity(1);
    // A copper rule under the title area.
    p.fillRect(QRect(58, 36, 250, 1), QColor(kCopper.red(), kCopper.green(), kCopper.blue(), 140));
    return image;
}

// ------------------------------------------------------------ animations

// The busy clip (24 x 16): a pickaxe strikes a stone, chips fly.
QByteArray busy_clip()
{
    std::vector<GifFrame> frames;
    const int count = 8;
    for (int f = 0; f < count; ++f) {
        QImage image = canvas(24, 16);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        block(p, QRectF(9.5, 8.5, 13, 7));
        // Swing: raised, falling, striking, bouncing back.
        const double angles[count] = {-34, -24, -10, 4, 10, 4, -12, -24};
        p.save();
        p.translate(3, 15);
        p.rotate(angles[f]);
        p.translate(-4, -13);
        pickaxe(p, 1.0);
        p.restore();
        if (f == 4 || f == 5) {
            const double spread = f == 4 ? 2.5 : 5;
            p.setPen(Qt::NoPen);
            p.setBrush(kOchre);
            p.drawEllipse(QPointF(15 + spread, 7 - spread * 0.8), 1, 1);
            p.setBrush(kPale);
            p.drawEllipse(QPointF(17 + spread, 8 - spread * 0.4), 0.9, 0.9);
            p.drawEllipse(QPointF(14 + spread * 0.5, 5 - spread * 0.6), 0.8, 0.8);
        }
        p.end();
        frames.push_back({image, QPoint(0, 0), f == 4 ? 12 : 8, 2});
    }
    return WriteGif(QSize(24, 16), frames);
}

// The busy picture (16 x 16): three stone blocks stacked one after the other,
// then cleared.
QByteArray busy_picture()
{
    std::vector<GifFrame> frames;
    const QColor tops[3] = {kSand, kOchre.lighter(130), kStoneLight.lighter(115)};
    for (int f = 0; f < 6; ++f) {
        QImage image = canvas(16, 16);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const int shown = f < 4 ? f : 3;
        for (int b = 0; b < shown; ++b)
            block(p, QRectF(2.5 + (b % 2) * 2, 11.5 - b * 4.5, 10, 4.5), tops[b], kStoneLight);
        if (f >= 4) {
            p.setPen(Qt::NoPen);
            p.setBrush(kOchre);
            p.drawEllipse(QPointF(13.5, 2.5), 1.4, 1.4);
        }
        p.end();
        frames.push_back({image, QPoint(0, 0), f == 3 ? 30 : 15, 2});
    }
    return WriteGif(QSize(16, 16), frames, QStringLiteral("Quarry busy picture"));
}

void save_data(const QByteArray &data, const QString &name)
{
    QFile file(out_dir + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        std::fprintf(stderr, "quarry-artwork: cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// Background bitmaps are stored upside down (CDibImage turns them).
void save_background(const QImage &image, int id)
{
    save(image.convertToFormat(QImage::Format_RGB32).mirrored(false, true), QStringLiteral("%1.png").arg(id));
}

} // namespace

int main(int argc, char **argv)
{
    static const char usage[] = "usage: quarry-artwork OUTPUT_DIR [ICON_DIR]\n"
                                "draws every picture of the program into OUTPUT_DIR, and the program icon in\n"
                                "each size into ICON_DIR\n";
    if (quarry::answer_help_or_version(argc, argv, "quarry-artwork", usage))
        return 0;
    if (argc != 2 && argc != 3) {
        std::fputs(usage, stderr);
        return 2;
    }
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "quarry-artwork: unknown option %s\n%s", argv[i], usage);
            return 2;
        }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    out_dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out_dir);
    if (argc == 3) {
        icon_dir = QString::fromLocal8Bit(argv[2]);
        QDir().mkpath(icon_dir);
    }

    make_icons();
    make_strip(207, kCopper); // Extract LBA
    make_strip(284, kWater);  // Extract File
    make_strip(285, kSlate);  // Rebuild File
    make_strip(286, kMoss);   // Rebuild LBA
    make_strip(297, kRust);   // relinker Load
    save_background(banner(), 173);
    save_background(lower_background(575, 335, kSand, 263), 263);
    save_background(about_background(), 258);
    save_background(lower_background(575, 455, QColor(0xC8, 0xC6, 0xBE), 289), 289);
    save_data(busy_clip(), QStringLiteral("302.gif"));
    save_data(busy_picture(), QStringLiteral("306.gif"));
    return 0;
}
