// Draws the program's icon set as PNG files plus the resource file listing them.
// Usage: iconmaker <output folder>
// Icons are pure vector shapes so the result does not depend on installed fonts.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <vector>

namespace {

using Fn = std::function<void(QPainter &)>;

// One row of the table built by icons(). The name becomes the PNG's base name, size is the side of
// the square image in pixels, and draw receives a painter already scaled to grid units. With size
// 64 and grid 16 one unit is 4 pixels.
struct Icon {
    const char *name;
    int size;
    Fn draw;
    // Rows that leave this out get 16 units. A drawing laid out on 32 units has to pass 32, or its
    // right and lower parts fall outside the image. compare_32 keeps the default and is simply
    // drawn at twice the scale.
    int grid = 16; // drawing units across the icon; painter is scaled to fit
};

const QColor kInk("#2e3440");
const QColor kFrame("#4a5568");
const QColor kBlue("#2f74c0");
const QColor kGreen("#3aa14a");
const QColor kRed("#d63a2f");
const QColor kOrange("#f08a24");

// The default round cap adds half the pen width beyond both end points. Pass Qt::FlatCap where a
// stroke has to stop exactly at its coordinate, or where a dash pattern needs its gaps kept open.
QPen pen(const QColor &c, qreal w, Qt::PenCapStyle cap = Qt::RoundCap,
         Qt::PenJoinStyle join = Qt::RoundJoin)
{
    return QPen(QBrush(c), w, Qt::SolidLine, cap, join);
}

// Meant for edges on half coordinates: a 1-unit line at x = 1.5 covers 1 to 2, which is one whole
// pixel column at 16 px. On whole coordinates it would blur over two columns.
QPen sharp(const QColor &c, qreal w = 1) { return pen(c, w, Qt::SquareCap, Qt::MiterJoin); }

// Light from above gives flat shapes a little depth.
QBrush shade(const QRectF &r, const QColor &base, int light = 140, int dark = 112)
{
    // The gradient is fixed in painter coordinates, not relative to the shape, so r has to match
    // the area being filled. Beyond r the end colours simply continue.
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, base.lighter(light));
    g.setColorAt(1, base.darker(dark));
    return g;
}

// Closing the subpath makes the last corner a proper join. Left open, the outline would lack the
// edge from the last point back to the first.
QPainterPath poly(std::initializer_list<QPointF> pts)
{
    QPainterPath path;
    path.addPolygon(QPolygonF(QVector<QPointF>(pts)));
    path.closeSubpath();
    return path;
}

// The pen and brush stay set on the painter afterwards. Some drawings count on that, such as the
// dot in warning(), so changing what is left behind here changes icons elsewhere.
void fill(QPainter &p, const QPainterPath &path, const QBrush &brush, const QPen &outline)
{
    p.setPen(outline);
    p.setBrush(brush);
    p.drawPath(path);
}

// The outline is centred on the edge of r, so the painted area is half a pen width larger on each
// side. Pass Qt::NoPen for a rectangle of exactly r.
void rect(QPainter &p, const QRectF &r, const QBrush &brush, const QPen &outline)
{
    p.setPen(outline);
    p.setBrush(brush);
    p.drawRect(r);
}

// Prepares the painter for shapes drawn directly with QPainter calls. The default clears the
// brush, because a brush left by an earlier shape would otherwise fill an ellipse meant as a ring.
void use(QPainter &p, const QPen &pn, const QBrush &brush = Qt::NoBrush)
{
    p.setPen(pn);
    p.setBrush(brush);
}

// Changes the pen but leaves the brush alone, so a brush set earlier is still active for the next
// shape.
void line(QPainter &p, QPointF a, QPointF b, const QPen &pn)
{
    p.setPen(pn);
    p.drawLine(a, b);
}

void disc(QPainter &p, QPointF c, qreal r, const QColor &base, qreal outline = 0.8)
{
    // The highlight sits up and to the left of the centre. For c = (8, 8) and r = 7 the gradient
    // starts at (5.9, 5.2) and reaches its dark end 9.8 units away.
    QRadialGradient g(c + QPointF(-r * 0.3, -r * 0.4), r * 1.4);
    g.setColorAt(0, base.lighter(155));
    g.setColorAt(1, base.darker(115));
    // Zero has to become Qt::NoPen, because Qt draws a pen of width 0 as a one-pixel line. Callers
    // that pass 0 also leave the painter without a pen, which preview() uses.
    p.setPen(outline > 0 ? pen(base.darker(170), outline) : QPen(Qt::NoPen));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
}

// Gives the direction from a to b with length 1, for example (0, -1) from (8, 14.5) to (8, 1.5).
// The points must differ, since equal ones would mean dividing by zero.
QPointF unit(QPointF a, QPointF b)
{
    const QPointF d = b - a;
    return d / std::hypot(d.x(), d.y());
}

// Draws a filled triangle 1.2 times as wide as it is long. With tip (14, 13), dir (1, 0) and len 3
// the base centre is (11, 13) and the corners are (11, 14.8) and (11, 11.2). The size scales with
// the length of dir, so pass a unit vector for an exact len.
void arrowHead(QPainter &p, QPointF tip, QPointF dir, qreal len, const QColor &c)
{
    const QPointF n(-dir.y(), dir.x());
    const QPointF base = tip - dir * len;
    fill(p, poly({tip, base + n * len * 0.6, base - n * len * 0.6}), c, pen(c, len * 0.15));
}

void arrow(QPainter &p, QPointF a, QPointF b, const QColor &c, qreal w, qreal head,
           bool both = false)
{
    const QPointF d = unit(a, b);
    // The shaft stops 0.8 of a head length before the tip, so its blunt end is hidden under the
    // head and does not stick out at the point. With head 3 it ends 2.4 units short, overlapping
    // the head by 0.6.
    line(p, both ? a + d * head * 0.8 : a, b - d * head * 0.8, pen(c, w, Qt::FlatCap));
    arrowHead(p, b, d, head, c);
    if (both)
        arrowHead(p, a, -d, head, c);
}

// Returns only the outline, so the caller picks fill and pen. From (8, 14.5) to (8, 1.5) with 5,
// 13 and 6.5, the head starts at (8, 8), the shaft spans x 5.5 to 10.5 and the head x 1.5 to 14.5.
// The distance from a to b has to exceed headL, or the shaft folds back on itself.
QPainterPath blockArrow(QPointF a, QPointF b, qreal shaft, qreal headW, qreal headL)
{
    const QPointF d = unit(a, b);
    const QPointF n(-d.y(), d.x());
    const QPointF hb = b - d * headL;
    return poly({a + n * shaft / 2, hb + n * shaft / 2, hb + n * headW / 2, b,
                 hb - n * headW / 2, hb - n * shaft / 2, a - n * shaft / 2});
}

void window(QPainter &p, const QRectF &r, const QColor &accent, qreal w = 1, qreal bar = 3)
{
    // The body goes first because the title bar is painted over its top. The bar's lower outline
    // then doubles as the line between title and content.
    rect(p, r, QColor("#fbfcfe"), sharp(kFrame, w));
    const QRectF t(r.left(), r.top(), r.width(), bar);
    rect(p, t, shade(t, accent), sharp(kFrame, w));
}

void page(QPainter &p, const QRectF &r, const QColor &paper = Qt::white, qreal fold = 3)
{
    // The outline leaves out the top right corner, and the flap drawn below fills part of the cut.
    // For r = (1.5, 1.5, 9, 13) and fold 3 the cut runs from (7.5, 1.5) to (10.5, 4.5). The fold
    // must stay smaller than both sides of r.
    QPainterPath path;
    path.moveTo(r.topLeft());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.bottomRight());
    path.lineTo(r.bottomLeft());
    path.closeSubpath();
    const QPen edge = pen(QColor("#5a6270"), 1, Qt::FlatCap, Qt::MiterJoin);
    fill(p, path, paper, edge);
    fill(p, poly({{r.right() - fold, r.top()}, {r.right() - fold, r.top() + fold},
                  {r.right(), r.top() + fold}}),
         QColor("#d5dbe5"), edge);
}

void textLines(QPainter &p, qreal x0, qreal x1, qreal y, qreal step, int n, const QColor &c)
{
    // Odd lines end 2 units earlier, which gives the ragged edge of text. With x1 = 8.5, y = 5.5
    // and step 2, the first line ends at 8.5 and the second, at y 7.5, ends at 6.5. A count of
    // zero draws nothing.
    for (int i = 0; i < n; ++i)
        line(p, {x0, y + i * step}, {x1 - (i % 2) * 2, y + i * step}, pen(c, 1, Qt::FlatCap));
}

Fn mirrored(Fn f)
{
    // The drawing is captured by value because the returned function outlives the parameter.
    return [f](QPainter &p) {
        // Shift first, then flip: together they map x to 16 - x, so the tip of forward() at 14.5
        // lands on 1.5. Swapping the two calls would put the icon outside the image. The 16 ties
        // this to drawings on the default grid. The transform is not undone, which works because
        // main gives each icon its own painter.
        p.translate(16, 0);
        p.scale(-1, 1);
        f(p);
    };
}

// ---------------------------------------------------------------- logo

void logo(QPainter &p)
{
    // Thin boundaries at large sizes, visible ones at 16 px.
    const qreal bw = p.transform().m11() > 4 ? 0.28 : 0.7;
    // This path serves twice at the end: as the hole in the mask and as the border.
    QPainterPath square;
    square.addRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);

    // Inner corners shared by the three or four grains that meet there. Keeping them as named
    // points means that moving one moves all adjoining edges together and opens no gap.
    const QPointF j1(5.5, 5), j2(10, 4), j3(12.5, 8.5), j4(8, 9), j5(4, 10.5), j6(9.5, 13);
    struct Grain {
        QPainterPath path;
        QColor colour;
    };
    // The grains cover the whole 0 to 16 square and so run past the rounded one. The surplus is
    // erased by the mask further down, so the outer corners need not follow the rounding.
    const std::vector<Grain> grains = {
        {poly({{0, 0}, {4, 0}, j1, {0, 4}}), QColor("#f2b33d")},
        {poly({{4, 0}, {9, 0}, j2, j1}), QColor("#4aa3d8")},
        {poly({{9, 0}, {16, 0}, {16, 3}, j2}), QColor("#e0533f")},
        {poly({j2, {16, 3}, {16, 10}, j3}), QColor("#6cbf5b")},
        {poly({j1, j2, j3, j4}), QColor("#8f6bc9")},
        {poly({{0, 4}, j1, j4, j5, {0, 12}}), QColor("#3bb3a3")},
        {poly({j5, j4, j3, j6}), QColor("#f27c3a")},
        {poly({j3, {16, 10}, {16, 16}, {8, 16}, j6}), QColor("#3d6fc4")},
        {poly({{0, 12}, j5, j6, {8, 16}, {0, 16}}), QColor("#f4d55a")},
    };
    for (const Grain &g : grains) {
        // The gradient follows each grain's own bounding box, so neighbours do not share one
        // continuous light across the logo.
        const QRectF b = g.path.boundingRect();
        QLinearGradient lg(b.topLeft(), b.bottomRight());
        lg.setColorAt(0, g.colour.lighter(125));
        lg.setColorAt(1, g.colour.darker(112));
        fill(p, g.path, lg, pen(QColor("#1f2533"), bw));
    }
    // A white gloss over the upper part. It fades to nothing at y = 7, which is also the lowest
    // point of the ellipse (-9 + 16), so the bottom of the gloss shows no edge.
    QLinearGradient gg(0, 0, 0, 7);
    gg.setColorAt(0, QColor(255, 255, 255, 120));
    gg.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gg);
    p.drawEllipse(QRectF(-4, -9, 24, 16));
    // Masking instead of path intersection keeps the rounded corners smooth at large sizes.
    QPainterPath outside;
    // A path uses the odd-even rule by default, so the square added inside this rectangle becomes
    // a hole. Filling the path touches just the area around the rounded square.
    outside.addRect(QRectF(-1, -1, 18, 18));
    outside.addPath(square);
    // This mode removes existing pixels in proportion to the alpha of what is drawn, so black
    // matters here only for being opaque. It needs an image with an alpha channel.
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    fill(p, outside, Qt::black, Qt::NoPen);
    // Normal drawing has to be back before the border is stroked, or the border would be erased
    // too. Stroking it last also covers the edge of the cut.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    fill(p, square, Qt::NoBrush, pen(QColor("#1f2533"), bw * 1.4));
}

// ---------------------------------------------------------------- message boxes

void warning(QPainter &p)
{
    QPainterPath tri = poly({{8, 1.3}, {15.2, 14.5}, {0.8, 14.5}});
    QLinearGradient g(0, 1, 0, 15);
    g.setColorAt(0, QColor("#ffe766"));
    g.setColorAt(1, QColor("#f4b400"));
    fill(p, tri, g, pen(QColor("#a86f00"), 0.9));
    QPainterPath bar;
    bar.addRoundedRect(QRectF(7.05, 5, 1.9, 5.8), 0.9, 0.9);
    fill(p, bar, kInk, Qt::NoPen);
    // Relies on the dark brush and missing pen left by the fill() just above. Anything drawn in
    // between would change the dot.
    p.drawEllipse(QPointF(8, 12.5), 1.05, 1.05);
}

void critical(QPainter &p)
{
    disc(p, {8, 8}, 7, QColor("#d9362b"));
    // The cross reaches 2.7 units from the centre in x and y, so even with the round caps it stays
    // well inside the disc of radius 7.
    const QPen x = pen(Qt::white, 1.9);
    line(p, {5.3, 5.3}, {10.7, 10.7}, x);
    line(p, {10.7, 5.3}, {5.3, 10.7}, x);
}

void question(QPainter &p)
{
    disc(p, {8, 8}, 7, kBlue);
    QPainterPath q;
    const QRectF arc(5.6, 3.4, 4.8, 4.8);
    // Qt measures these angles in degrees counterclockwise from the right. Starting at 170 and
    // sweeping -260 goes clockwise over the top and ends at -90, the bottom of the circle at (8,
    // 8.2), where the stem continues down to 9.8. Without arcMoveTo a stray line would lead in
    // from the path's origin.
    q.arcMoveTo(arc, 170);
    q.arcTo(arc, 170, -260);
    q.lineTo(8, 9.8);
    fill(p, q, Qt::NoBrush, pen(Qt::white, 1.7));
    use(p, Qt::NoPen, Qt::white);
    p.drawEllipse(QPointF(8, 12.3), 1.05, 1.05);
}

void information(QPainter &p)
{
    disc(p, {8, 8}, 7, kBlue);
    // With the pen off, the dot and the stem keep exactly the sizes given below.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 4.5), 1.15, 1.15);
    p.drawRoundedRect(QRectF(6.95, 6.5, 2.1, 6.3), 0.6, 0.6);
}

// ---------------------------------------------------------------- files and views

void folderOpen(QPainter &p)
{
    const QPen edge = pen(QColor("#8a6410"), 1, Qt::FlatCap, Qt::RoundJoin);
    // The back of the folder is drawn first, and the lighter front covers its lower part. Both
    // share the lower left corner at (1.5, 13.5), which makes the front look hinged there.
    fill(p, poly({{1.5, 3.5}, {5.5, 3.5}, {7, 5}, {13.5, 5}, {13.5, 13.5}, {1.5, 13.5}}),
         QColor("#d9a521"), edge);
    QLinearGradient g(0, 7, 0, 14);
    g.setColorAt(0, QColor("#ffe58f"));
    g.setColorAt(1, QColor("#f1bb3d"));
    fill(p, poly({{4, 7.5}, {15.5, 7.5}, {13, 13.5}, {1.5, 13.5}}), g, edge);
}

void refresh(QPainter &p)
{
    const QColor c("#2c9a47");
    const QRectF r(2.5, 2.5, 11, 11);
    const qreal start = 15, sweep = -285; // clockwise, ends at the top heading right
    QPainterPath arc;
    arc.arcMoveTo(r, start);
    arc.arcTo(r, start, sweep);
    fill(p, arc, Qt::NoBrush, pen(c, 2, Qt::FlatCap));
    // The end angle is 15 - 285 = -270 degrees, the same as 90, so the arc ends at (8, 2.5) and
    // the tangent is (1, 0). The 5.5 is half of r's side and the 8 its centre; all three have to
    // change together.
    const qreal a = qDegreesToRadians(start + sweep);
    const QPointF end(8 + 5.5 * qCos(a), 8 - 5.5 * qSin(a));
    const QPointF tangent(qSin(a), qCos(a)); // clockwise direction in y-down space
    // The tip lies 2.6 past the arc's end while the head is 4 long, so the head begins 1.4 before
    // the end and hides the flat cap.
    arrowHead(p, end + tangent * 2.6, tangent, 4, c);
}

void flip(QPainter &p)
{
    QPen axis = pen(QColor("#7a8494"), 0.8, Qt::FlatCap);
    // Dash lengths count in pen widths, not units: at width 0.8 this gives dashes of 1.2 and gaps
    // of 0.96 units.
    axis.setDashPattern({1.5, 1.2});
    line(p, {8, 3.5}, {8, 15.5}, axis);
    fill(p, poly({{6.8, 5}, {6.8, 14.5}, {1.2, 14.5}}), shade(QRectF(1, 5, 6, 10), kBlue),
         pen(kBlue.darker(150), 0.8));
    // The left triangle mirrored about x = 8, so 6.8 becomes 9.2 and 1.2 becomes 14.8. A change to
    // one side has to be copied to the other.
    fill(p, poly({{9.2, 5}, {9.2, 14.5}, {14.8, 14.5}}), QColor("#dbe8f7"),
         pen(kBlue.darker(130), 0.8));
    QPainterPath bend;
    bend.moveTo(3.5, 3.8);
    bend.quadTo(8, -0.8, 12, 2.8);
    fill(p, bend, Qt::NoBrush, pen(kOrange.darker(110), 1.1));
    // The direction is taken from the curve's control point, because a quadratic curve leaves its
    // end along the line from that point. The head therefore continues the bend without a kink.
    arrowHead(p, {13.6, 4.3}, unit({8, -0.8}, {13.6, 4.3}), 2.6, kOrange.darker(110));
}

// Half-pixel offset keeps 1-unit edges crisp at 16 px.
QPointF iso(qreal x, qreal y, qreal z) { return {2.5 + 8 * x + 4 * y, 13.5 - 8 * z - 4 * y}; }

// Works from back to front: the three hidden edges, then the slice, then the nine visible edges.
// The hidden ones meet at iso(0, 1, 0), which is (6.5, 9.5) on the grid.
void cubeEdges(QPainter &p, const QPainterPath &slice, const QColor &c)
{
    const QPen hidden = pen(QColor("#a7b0bd"), 0.8);
    line(p, iso(0, 1, 0), iso(1, 1, 0), hidden);
    line(p, iso(0, 1, 0), iso(0, 1, 1), hidden);
    line(p, iso(0, 1, 0), iso(0, 0, 0), hidden);
    QColor body = c;
    // Translucent, so that the hidden edges beneath still show through the slice.
    body.setAlpha(150);
    fill(p, slice, body, pen(c.darker(140), 1));
    const QPen edge = pen(kInk, 1);
    p.setPen(edge);
    p.setBrush(Qt::NoBrush);
    // The front face gives four edges, the first polyline adds three around the top and the second
    // two on the right. No edge is stroked twice, which keeps the antialiased lines equally dark.
    p.drawPolygon(QPolygonF({iso(0, 0, 0), iso(1, 0, 0), iso(1, 0, 1), iso(0, 0, 1)}));
    p.drawPolyline(QPolygonF({iso(0, 0, 1), iso(0, 1, 1), iso(1, 1, 1), iso(1, 0, 1)}));
    p.drawPolyline(QPolygonF({iso(1, 1, 1), iso(1, 1, 0), iso(1, 0, 0)}));
}

// The letter names the axis held at 0.5, so 'z' gives the XY plane. Any letter other than 'z' or
// 'y' is treated as 'x'.
Fn cutting(char plane)
{
    return [plane](QPainter &p) {
        if (plane == 'z')
            cubeEdges(p, poly({iso(0, 0, .5), iso(1, 0, .5), iso(1, 1, .5), iso(0, 1, .5)}),
                      kBlue);
        else if (plane == 'y')
            cubeEdges(p, poly({iso(0, .5, 0), iso(1, .5, 0), iso(1, .5, 1), iso(0, .5, 1)}),
                      kGreen);
        else
            cubeEdges(p, poly({iso(.5, 0, 0), iso(.5, 1, 0), iso(.5, 1, 1), iso(.5, 0, 1)}),
                      kRed);
    };
}

void cube(QPainter &p)
{
    const QColor c("#3d7fd0");
    const QPen edge = pen(c.darker(190), 0.9);
    // Only the three faces turned to the viewer are painted: a light top, a darker right side and
    // the plain colour in front. They share their corner points through iso(), so no background
    // shows between them.
    fill(p, poly({iso(0, 0, 1), iso(0, 1, 1), iso(1, 1, 1), iso(1, 0, 1)}), c.lighter(160), edge);
    fill(p, poly({iso(1, 0, 0), iso(1, 1, 0), iso(1, 1, 1), iso(1, 0, 1)}), c.darker(120), edge);
    fill(p, poly({iso(0, 0, 0), iso(1, 0, 0), iso(1, 0, 1), iso(0, 0, 1)}), c, edge);
}

// True puts one window above the other, false puts them next to each other. The inner frames lie
// at 7.5 and 8.5, so at 16 px they fill neighbouring pixel rows or columns without overlapping.
Fn sideBySide(bool stacked)
{
    return [stacked](QPainter &p) {
        if (stacked) {
            window(p, QRectF(1.5, 1.5, 13, 6), kBlue, 1, 2);
            window(p, QRectF(1.5, 8.5, 13, 6), kOrange, 1, 2);
        } else {
            window(p, QRectF(0.5, 2.5, 7, 11), kBlue, 1, 2);
            window(p, QRectF(8.5, 2.5, 7, 11), kOrange, 1, 2);
        }
    };
}

void smallX(QPainter &p)
{
    // The table renders this at 10 px, a scale of 0.625, so the 2.4 pen comes out 1.5 pixels wide.
    const QPen x = pen(QColor("#555b66"), 2.4);
    line(p, {3.5, 3.5}, {12.5, 12.5}, x);
    line(p, {12.5, 3.5}, {3.5, 12.5}, x);
}

// ---------------------------------------------------------------- media controls

QColor mediaColour() { return QColor("#2f6fb8"); }

// Shading over the bounds of the whole path gives separate parts, such as the two pause bars, one
// common gradient.
void mediaShape(QPainter &p, const QPainterPath &path)
{
    fill(p, path, shade(path.boundingRect(), mediaColour(), 150, 115),
         pen(mediaColour().darker(160), 0.8));
}

void play(QPainter &p) { mediaShape(p, poly({{4, 2.5}, {13.5, 8}, {4, 13.5}})); }

void pauseIcon(QPainter &p)
{
    QPainterPath bars;
    bars.addRoundedRect(QRectF(3.5, 3, 3.3, 10), 0.6, 0.6);
    bars.addRoundedRect(QRectF(9.2, 3, 3.3, 10), 0.6, 0.6);
    mediaShape(p, bars);
}

void stopIcon(QPainter &p)
{
    QPainterPath sq;
    sq.addRoundedRect(QRectF(3, 3, 10, 10), 1, 1);
    mediaShape(p, sq);
}

void forward(QPainter &p)
{
    // The two triangles just touch at x = 8. Overlapping them would leave a hole, since the path
    // is filled by the odd-even rule. icons() mirrors this drawing for the backward button.
    QPainterPath path = poly({{1.5, 3.5}, {8, 8}, {1.5, 12.5}});
    path.addPath(poly({{8, 3.5}, {14.5, 8}, {8, 12.5}}));
    mediaShape(p, path);
}

void lastStep(QPainter &p)
{
    QPainterPath path = poly({{2.5, 3}, {10, 8}, {2.5, 13}});
    // The bar starts 0.8 after the triangle's tip at x = 10, which leaves room for the half
    // outline of 0.4 on both sides.
    path.addRoundedRect(QRectF(10.8, 3, 2.6, 10), 0.5, 0.5);
    mediaShape(p, path);
}

void record(QPainter &p) { disc(p, {8, 8}, 5.6, QColor("#e0241b")); }

// ---------------------------------------------------------------- general actions

Fn blockArrowIcon(bool up)
{
    return [up](QPainter &p) {
        const QPointF top(8, 1.5), bottom(8, 14.5);
        fill(p, up ? blockArrow(bottom, top, 5, 13, 6.5) : blockArrow(top, bottom, 5, 13, 6.5),
             shade(QRectF(1, 1, 14, 14), kGreen), pen(kGreen.darker(170), 0.9));
    };
}

void font(QPainter &p)
{
    QPainterPath a;
    a.moveTo(3, 12);
    a.lineTo(8, 1.2);
    a.lineTo(13, 12);
    // Starts a separate subpath. With lineTo the crossbar would be joined to the foot of the right
    // leg.
    a.moveTo(5, 8.3);
    a.lineTo(11, 8.3);
    fill(p, a, Qt::NoBrush, pen(kInk, 1.9, Qt::FlatCap, Qt::MiterJoin));
    rect(p, QRectF(1.5, 13, 13, 2.5), shade(QRectF(1, 13, 14, 3), kRed), Qt::NoPen);
}

void handbook(QPainter &p)
{
    // The page block sits lower and further right than the cover painted over it, so it shows just
    // as a strip along the right and bottom.
    rect(p, QRectF(4, 2.5, 10, 12.5), Qt::white, sharp(kFrame));
    line(p, {5, 14}, {13, 14}, pen(QColor("#b9c0cb"), 1, Qt::FlatCap));
    const QRectF cover(2.5, 1.5, 10, 12.5);
    rect(p, cover, shade(cover, QColor("#2f5fa8")), sharp(QColor("#1c3766")));
    rect(p, QRectF(2.5, 1.5, 2, 12.5), QColor("#1f447d"), sharp(QColor("#1c3766")));
    rect(p, QRectF(6.5, 4.5, 4, 2), QColor("#f5f7fb"), Qt::NoPen);
}

void quit(QPainter &p)
{
    const QPen pn = pen(kRed, 2);
    QPainterPath ring;
    const QRectF r(2.5, 3, 11, 11);
    ring.arcMoveTo(r, 125);
    // Sweeping 290 degrees from 125 ends at 415, the same as 55. That leaves a 70-degree gap
    // centred on the top, where the vertical stroke passes through.
    ring.arcTo(r, 125, 290);
    fill(p, ring, Qt::NoBrush, pn);
    line(p, {8, 1.5}, {8, 7.5}, pn);
}

// The pencil is built lying along the x axis with its point at the origin. Moving to the tip
// before rotating makes the point the pivot, so it lands exactly on tip; -45 degrees raises the
// other end to the upper right. The length has to exceed 4.8, the wooden cone of 3 plus the end
// piece of 1.8.
void pencil(QPainter &p, QPointF tip, qreal degrees, qreal length)
{
    p.save();
    p.translate(tip);
    p.rotate(degrees);
    const QPen edge = pen(QColor("#5b4420"), 0.6);
    fill(p, poly({{0, 0}, {3, -1.4}, {3, 1.4}}), QColor("#f3d3a1"), edge);
    // The lead follows the slope of the cone: 1.4 / 3 * 1.2 = 0.56. Other proportions would make
    // it stick out or leave a step.
    fill(p, poly({{0, 0}, {1.2, -0.56}, {1.2, 0.56}}), kInk, Qt::NoPen);
    fill(p, poly({{3, -1.4}, {length - 1.8, -1.4}, {length - 1.8, 1.4}, {3, 1.4}}),
         QColor("#f2a81d"), edge);
    fill(p, poly({{length - 1.8, -1.4}, {length, -1.4}, {length, 1.4}, {length - 1.8, 1.4}}),
         QColor("#e58aa0"), edge);
    p.restore();
}

void drawPoint(QPainter &p)
{
    disc(p, {5, 11}, 3, kRed, 0.7);
    pencil(p, {8.5, 7.5}, -45, 10);
}

void setPoint(QPainter &p)
{
    const QPen pn = pen(kInk, 1, Qt::FlatCap);
    // Clears the brush so that the circle stays an open ring.
    use(p, pn);
    p.drawEllipse(QPointF(8, 8), 4.5, 4.5);
    // The four hairlines run from the border to 3 units from the centre. They cross the ring of
    // radius 4.5 and leave the middle free for the dot.
    line(p, {8, 0.5}, {8, 5}, pn);
    line(p, {8, 11}, {8, 15.5}, pn);
    line(p, {0.5, 8}, {5, 8}, pn);
    line(p, {11, 8}, {15.5, 8}, pn);
    disc(p, {8, 8}, 1.8, kRed, 0);
}

void drawLine(QPainter &p)
{
    // The line ends at (9, 7), the same point as the pencil's tip, and is drawn first so that the
    // pencil lies on top.
    line(p, {2.5, 13.5}, {9, 7}, pen(kBlue, 1.5));
    disc(p, {2.5, 13.5}, 1.6, kBlue, 0);
    pencil(p, {9, 7}, -45, 9);
}

void cursor(QPainter &p)
{
    fill(p, poly({{4, 1.5}, {4, 13.5}, {6.9, 10.7}, {8.9, 15}, {10.9, 14}, {8.9, 9.8}, {12.8, 9.8}}),
         Qt::white, pen(Qt::black, 1, Qt::FlatCap, Qt::MiterJoin));
}

void ok(QPainter &p)
{
    QPainterPath tick;
    tick.moveTo(2.5, 8.5);
    tick.lineTo(6.3, 12.3);
    tick.lineTo(13.5, 3.5);
    // The same tick is stroked twice, and the dark one shows as a rim of (3.4 - 1.9) / 2 = 0.75
    // units around the light one.
    fill(p, tick, Qt::NoBrush, pen(QColor("#1c6b2a"), 3.4));
    fill(p, tick, Qt::NoBrush, pen(QColor("#4cc35e"), 1.9));
}

void preview(QPainter &p)
{
    QPainterPath eye;
    eye.moveTo(0.8, 8);
    // A quadratic curve reaches halfway to its control point here, so the lids peak at y 4.25 and
    // 11.75. The iris spans 4.9 to 11.1 and just fits between them.
    eye.quadTo(8, 0.5, 15.2, 8);
    eye.quadTo(8, 15.5, 0.8, 8);
    fill(p, eye, Qt::white, pen(kInk, 1));
    disc(p, {8, 8}, 3.1, QColor("#3c8dd8"), 0);
    // No pen is set here because disc() with outline 0 has already turned it off for the pupil and
    // the highlight.
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(8, 8), 1.4, 1.4);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(7, 7), 0.6, 0.6);
}

Fn plusMinus(bool plus)
{
    return [plus](QPainter &p) {
        disc(p, {8, 8}, 7, plus ? kGreen : kRed);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(3.8, 6.9, 8.4, 2.2), 0.5, 0.5);
        // The horizontal bar is common to both signs; the plus adds the same bar turned upright,
        // also centred on (8, 8).
        if (plus)
            p.drawRoundedRect(QRectF(6.9, 3.8, 2.2, 8.4), 0.5, 0.5);
    };
}

void tile(QPainter &p)
{
    const QColor accents[] = {kBlue, kGreen, kOrange, QColor("#8a62c4")};
    // The remainder gives the column and the quotient the row. Index 3 lands at (17, 17), so this
    // layout needs the 32-unit grid given in its table row.
    for (int i = 0; i < 4; ++i)
        window(p, QRectF(1.5 + (i % 2) * 15.5, 2.5 + (i / 2) * 14.5, 13.5, 12.5), accents[i], 1, 3.5);
}

void cascade(QPainter &p)
{
    // Drawn from back to front. Each window starts 6 units below the one before while the bars are
    // 4 high, so the title bars behind stay visible.
    window(p, QRectF(1.5, 1.5, 19, 16), QColor("#9aa3b0"), 1, 4);
    window(p, QRectF(6.5, 7.5, 19, 16), QColor("#9aa3b0"), 1, 4);
    window(p, QRectF(11.5, 13.5, 19, 16), kBlue, 1, 4);
}

void grid(QPainter &p)
{
    rect(p, QRectF(2.5, 2.5, 12, 12), Qt::white, Qt::NoPen);
    const QPen pn = sharp(QColor("#40638f"));
    // Runs through 2.5, 6.5, 10.5 and 14.5, giving four lines each way and nine cells. These
    // values are exact in binary, so the comparison cannot gain or lose a line through rounding.
    for (qreal v = 2.5; v < 15; v += 4) {
        line(p, {v, 2.5}, {v, 14.5}, pn);
        line(p, {2.5, v}, {14.5, v}, pn);
    }
}

void compare(QPainter &p)
{
    const QRectF l(1.5, 1.5, 6, 8), r(8.5, 1.5, 6, 8);
    rect(p, l, shade(l, kBlue), sharp(kBlue.darker(160)));
    rect(p, r, shade(r, kOrange), sharp(kOrange.darker(160)));
    line(p, {2.5, 7}, {6.5, 3.5}, pen(Qt::white, 0.9));
    line(p, {9.5, 4}, {13.5, 7.5}, pen(Qt::white, 0.9));
    // With heads of 3 at both ends, the shaft itself runs from 4.4 to 11.6.
    arrow(p, {2, 13}, {14, 13}, kInk, 1.2, 3, true);
}

void vectorField(QPainter &p)
{
    const QColor c("#24508f");
    const qreal angles[] = {20, 60, -10, 35};
    for (int i = 0; i < 4; ++i) {
        const QPointF centre(4.2 + 7.6 * (i % 2), 4.2 + 7.6 * (i / 2));
        const qreal a = qDegreesToRadians(angles[i]);
        // The sine is negated because y grows downwards, so positive angles point up. The vector
        // is half an arrow, and adding and subtracting it keeps the arrow centred in its quarter.
        const QPointF d(qCos(a) * 3.4, -qSin(a) * 3.4);
        arrow(p, centre - d, centre + d, c, 1.3, 3);
    }
}

void isolines(QPainter &p)
{
    const QColor levels[] = {QColor("#2b5fbf"), QColor("#2ba58c"), QColor("#e3a21a"), QColor("#d8352a")};
    const QRectF rings[] = {{0.8, 2, 14.4, 12}, {2.8, 3.8, 10, 8.4}, {4.8, 5.6, 6, 5},
                            {6.8, 7, 2.4, 2}};
    for (int i = 0; i < 4; ++i) {
        p.setPen(pen(levels[i], 1.1));
        // Only the innermost ring is filled. Filling the others would turn the lines into solid
        // areas.
        p.setBrush(i == 3 ? QBrush(levels[i]) : QBrush(Qt::NoBrush));
        p.drawEllipse(rings[i]);
    }
}

void exportIcon(QPainter &p)
{
    page(p, QRectF(1.5, 1.5, 9, 13));
    textLines(p, 3.5, 8.5, 5.5, 2, 2, QColor("#9aa3b0"));
    // The arrow starts inside the page and ends beyond its right edge at 10.5, so it has to be
    // drawn after the page.
    fill(p, blockArrow({5.5, 11}, {15.5, 11}, 2.6, 6.4, 3.6), shade(QRectF(5, 7, 11, 8), kGreen),
         pen(kGreen.darker(170), 0.8));
}

void closeX(QPainter &p)
{
    // Both dark strokes are laid down before either bright one. Finishing one diagonal at a time
    // would let the second one's dark rim cut through the first one's bright centre.
    for (const auto &pn : {pen(QColor("#8f1d15"), 3.4), pen(QColor("#ec4a3e"), 2)}) {
        line(p, {3.5, 3.5}, {12.5, 12.5}, pn);
        line(p, {12.5, 3.5}, {3.5, 12.5}, pn);
    }
}

// Expects the windows to be on the painter already, since it covers their lower right corner.
void closeBadge(QPainter &p)
{
    disc(p, {11.8, 11.8}, 3.8, kRed, 0.7);
    const QPen x = pen(Qt::white, 1.2);
    line(p, {10.3, 10.3}, {13.3, 13.3}, x);
    line(p, {13.3, 10.3}, {10.3, 13.3}, x);
}

void closeWindow(QPainter &p)
{
    window(p, QRectF(0.5, 1.5, 13, 11), kBlue);
    closeBadge(p);
}

void closeAllWindows(QPainter &p)
{
    window(p, QRectF(1.5, 0.5, 10, 8), QColor("#9aa3b0"), 1, 2);
    window(p, QRectF(4.5, 4.5, 10, 8), kBlue, 1, 2);
    closeBadge(p);
}

void ruler(QPainter &p)
{
    // Moving the origin to the centre lets the ruler be laid out symmetrically and turned about
    // its middle. The rotation stays in force, so anything added below is tilted as well.
    p.translate(8, 8);
    p.rotate(-45);
    const QRectF body(-8, -2.8, 16, 5.6);
    rect(p, body, QColor("#f4d46a"), pen(QColor("#8d6f16"), 0.8, Qt::FlatCap, Qt::MiterJoin));
    const QPen tick = pen(QColor("#5e4a0e"), 0.6, Qt::FlatCap);
    for (int i = 0; i < 9; ++i) {
        // Nine marks from -6 to 6. Even ones are long and odd ones short, so both end marks and
        // the middle one at 0 are long.
        const qreal x = -6 + i * 1.5;
        line(p, {x, -2.8}, {x, i % 2 ? -1.4 : -0.2}, tick);
    }
}

void duplicate(QPainter &p)
{
    page(p, QRectF(1.5, 1.5, 9, 10), QColor("#e6eaf0"));
    page(p, QRectF(5.5, 4.5, 9, 11));
    textLines(p, 7.5, 12.5, 8.5, 2, 3, QColor("#8ea7c7"));
}

void customize(QPainter &p)
{
    const QPen track = pen(QColor("#5a6270"), 1, Qt::FlatCap);
    const qreal knobs[] = {5, 11, 7.5};
    for (int i = 0; i < 3; ++i) {
        const qreal y = 3.5 + i * 4.5;
        line(p, {1.5, y}, {14.5, y}, track);
        // The knob is centred on its value and on the track: knob 11 on the second track gives x
        // 9.5 to 12.5 and y 6 to 10. It follows its track so that it hides the line beneath.
        const QRectF k(knobs[i] - 1.5, y - 2, 3, 4);
        p.setPen(pen(kBlue.darker(160), 0.8));
        p.setBrush(shade(k, kBlue));
        p.drawRoundedRect(k, 0.7, 0.7);
    }
}

void memory(QPainter &p)
{
    const QColor gold("#d7a928");
    // The contacts come before the board, whose outline then covers their upper ends. The last one
    // spans 13.6 to 14.5, inside the board's right edge.
    for (int i = 0; i < 9; ++i)
        rect(p, QRectF(1.6 + i * 1.5, 11.5, 0.9, 2.2), gold, Qt::NoPen);
    fill(p, poly({{0.5, 4.5}, {15.5, 4.5}, {15.5, 11.5}, {8.8, 11.5}, {8.8, 10.5}, {7.2, 10.5}, {7.2, 11.5}, {0.5, 11.5}}),
         QColor("#2f8f46"), pen(QColor("#1b5a2a"), 1, Qt::FlatCap, Qt::MiterJoin));
    for (int i = 0; i < 3; ++i)
        rect(p, QRectF(1.8 + i * 4.6, 5.8, 3.4, 3.6), QColor("#23262d"), Qt::NoPen);
}

void infobox(QPainter &p)
{
    const QRectF box(1.5, 2.5, 13, 11);
    p.setPen(pen(QColor("#9b8430"), 1));
    p.setBrush(QColor("#fff5c4"));
    p.drawRoundedRect(box, 1.5, 1.5);
    disc(p, {5, 6}, 2.2, kBlue, 0);
    rect(p, QRectF(4.5, 5.3, 1, 2.1), Qt::white, Qt::NoPen);
    rect(p, QRectF(4.5, 4.1, 1, 0.8), Qt::white, Qt::NoPen);
    const QPen txt = pen(QColor("#8a7a45"), 1, Qt::FlatCap);
    line(p, {8.5, 5.5}, {12.5, 5.5}, txt);
    line(p, {3.5, 9.5}, {12.5, 9.5}, txt);
    line(p, {3.5, 11.5}, {10.5, 11.5}, txt);
}

void anchor(QPainter &p)
{
    const QColor c("#2a4670");
    const QPen pn = pen(c, 1.3);
    use(p, pn);
    p.drawEllipse(QPointF(8, 2.8), 1.5, 1.5);
    line(p, {8, 4.3}, {8, 14}, pn);
    line(p, {5, 6.5}, {11, 6.5}, pn);
    QPainterPath hook;
    const QRectF r(2.3, 3.3, 11.4, 11.4);
    hook.arcMoveTo(r, 200);
    // Starting at 200 and adding 140 degrees runs counterclockwise through 270, the bottom, so
    // this is the lower arc of the circle.
    hook.arcTo(r, 200, 140);
    fill(p, hook, Qt::NoBrush, pn);
    // The base of this head works out at (2.62, 10.7), close to the arc's left end at about (2.64,
    // 10.95), so the fluke joins the hook. The other head is its mirror image about x = 8.
    arrowHead(p, {1.9, 8.3}, {-0.3, -1}, 2.4, c);
    arrowHead(p, {14.1, 8.3}, {0.3, -1}, 2.4, c);
}

void zoom(QPainter &p)
{
    // The handle goes first so that the rim of the lens covers its inner end.
    line(p, {10, 10}, {14.5, 14.5}, pen(QColor("#5b4632"), 2.8));
    p.setPen(pen(kInk, 1.4));
    QRadialGradient g(QPointF(5.5, 5), 5);
    g.setColorAt(0, QColor(255, 255, 255, 230));
    g.setColorAt(1, QColor(150, 200, 245, 200));
    p.setBrush(g);
    p.drawEllipse(QPointF(6.5, 6.5), 4.6, 4.6);
}

Fn doubleArrow(bool vertical)
{
    return [vertical](QPainter &p) {
        if (vertical)
            arrow(p, {8, 0.8}, {8, 15.2}, kBlue.darker(120), 2, 3.8, true);
        else
            arrow(p, {0.8, 8}, {15.2, 8}, kBlue.darker(120), 2, 3.8, true);
    };
}

// ---------------------------------------------------------------- borders

enum class Edge { Bottom, Top, Left, Right, Horizontal, Vertical, Ascending, Descending, Outline };

Fn border(Edge e)
{
    return [e](QPainter &p) {
        QPen dots = pen(QColor("#8c939e"), 1, Qt::FlatCap, Qt::MiterJoin);
        // At pen width 1 this is one unit on and one off, single pixels at 16 px. It depends on
        // the flat cap; square caps would fill the gaps.
        dots.setDashPattern({1, 1});
        p.setPen(dots);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
        p.drawLine(QPointF(7.5, 1.5), QPointF(7.5, 14.5));
        p.drawLine(QPointF(1.5, 7.5), QPointF(14.5, 7.5));
        // Two units wide on a whole coordinate covers whole pixels: a line at y = 14 fills 13 to
        // 15 and hides the dotted edge at 14.5. The square cap extends it from 2 and 14 to 1 and
        // 15, so it reaches the outer corners of the cell.
        const QPen bold = pen(QColor("#1d3f73"), 2, Qt::SquareCap, Qt::MiterJoin);
        // There is no default branch, so an Edge added without a case here would show just the
        // dotted cell.
        switch (e) {
        case Edge::Bottom: line(p, {2, 14}, {14, 14}, bold); break;
        case Edge::Top: line(p, {2, 2}, {14, 2}, bold); break;
        case Edge::Left: line(p, {2, 2}, {2, 14}, bold); break;
        case Edge::Right: line(p, {14, 2}, {14, 14}, bold); break;
        case Edge::Horizontal: line(p, {2, 8}, {14, 8}, bold); break;
        case Edge::Vertical: line(p, {8, 2}, {8, 14}, bold); break;
        case Edge::Ascending: line(p, {2, 14}, {14, 2}, pen(bold.color(), 1.8)); break;
        case Edge::Descending: line(p, {2, 2}, {14, 14}, pen(bold.color(), 1.8)); break;
        case Edge::Outline:
            // The brush is still off from the dotted frame, which keeps the inner lines visible.
            p.setPen(bold);
            p.drawRect(QRectF(2, 2, 12, 12));
            break;
        }
    };
}

// ---------------------------------------------------------------- colours and scales

void colourSwatches(QPainter &p)
{
    const QColor cs[] = {QColor("#e53b2f"), QColor("#38b14a"), QColor("#2f6fd6"), QColor("#f6c431")};
    for (int i = 0; i < 4; ++i) {
        // Index 2 gives column 0 and row 1, at (1.5, 8.5). The step of 7 for squares of 6 puts
        // neighbouring frames side by side at 7.5 and 8.5.
        const QRectF r(1.5 + (i % 2) * 7, 1.5 + (i / 2) * 7, 6, 6);
        rect(p, r, shade(r, cs[i], 125), sharp(cs[i].darker(170), 1));
    }
}

void colourFill(QPainter &p)
{
    p.save();
    p.translate(6.2, 8.8);
    p.rotate(40); // tipped towards the drop so it reads as pouring
    const QPen edge = pen(kInk, 0.9);
    const QRectF body(-4.3, -3.5, 8.6, 8);
    fill(p, poly({{-4.3, -3.5}, {4.3, -3.5}, {3.4, 4.5}, {-3.4, 4.5}}),
         shade(body, QColor("#aab3c0")), edge);
    // Changes just the brush; the dark pen from the bucket's fill() still outlines the liquid.
    p.setBrush(QColor("#2f7fe0"));
    p.drawEllipse(QRectF(-4.3, -4.6, 8.6, 2.2));
    // Undoes the tilt, so the drop is placed in plain icon coordinates and hangs upright.
    p.restore();
    QPainterPath drop;
    drop.moveTo(13.2, 7.5);
    drop.cubicTo(15.6, 11, 15.2, 14.5, 13.2, 14.5);
    drop.cubicTo(11.2, 14.5, 10.8, 11, 13.2, 7.5);
    fill(p, drop, QColor("#2f7fe0"), pen(QColor("#1c4f91"), 0.7));
}

void minorRing(QPainter &p)
{
    use(p, pen(kInk, 1.5));
    p.drawEllipse(QPointF(8, 8), 4.2, 4.2);
    for (int i = 0; i < 8; ++i) {
        // Eight marks at 45-degree steps. They begin at radius 5.8, clear of the ring, whose outer
        // edge is 4.2 + 0.75 = 4.95.
        const qreal a = qDegreesToRadians(45.0 * i);
        const QPointF d(qCos(a), qSin(a));
        line(p, QPointF(8, 8) + d * 5.8, QPointF(8, 8) + d * 7.8, pen(kBlue, 1.1, Qt::FlatCap));
    }
}

void scaleSize(QPainter &p)
{
    QPen dash = sharp(kFrame);
    dash.setDashPattern({2, 1});
    p.setPen(dash);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(1.5, 1.5, 13, 13));
    // Shares its lower left corner with the frame, so the arrow reads as growth towards the upper
    // right.
    const QRectF small(1.5, 8.5, 6, 6);
    rect(p, small, shade(small, kBlue), sharp(kBlue.darker(160)));
    arrow(p, {6, 10}, {13.5, 2.5}, kOrange.darker(115), 1.4, 3.6);
}

void scaleBar(QPainter &p)
{
    const QPen edge = sharp(Qt::black);
    // Four segments of 6.25 make 25 units, from 3.5 to 28.5. The ticks below fall at 3.5, 16 and
    // 28.5, and the arrow spans the same range, so a new segment width has to be carried through
    // all three.
    for (int i = 0; i < 4; ++i)
        rect(p, QRectF(3.5 + i * 6.25, 14.5, 6.25, 4), i % 2 ? Qt::white : Qt::black, edge);
    for (int i = 0; i <= 4; i += 2)
        line(p, {3.5 + i * 6.25, 10.5}, {3.5 + i * 6.25, 14.5}, edge);
    arrow(p, {3.5, 24}, {28.5, 24}, kBlue, 1.2, 3.5, true);
}

void pointsLines(QPainter &p)
{
    const QPointF pts[] = {{1.8, 12.5}, {5.5, 6}, {9.5, 10}, {14, 3}};
    p.setPen(pen(kBlue, 1.2));
    p.setBrush(Qt::NoBrush);
    // The 4 is the number of entries in pts and has to follow any change to the array.
    p.drawPolyline(pts, 4);
    for (const QPointF &pt : pts) {
        p.setPen(pen(kRed.darker(130), 0.9));
        // The white fill hides the line under each marker, which is why the markers come after it.
        p.setBrush(Qt::white);
        p.drawEllipse(pt, 1.5, 1.5);
    }
}

// Shared by the three scan plots, which call it before drawing their data. One continuous path
// gives a clean mitred corner at the origin.
void axes(QPainter &p)
{
    QPainterPath ax;
    ax.moveTo(1.5, 1);
    ax.lineTo(1.5, 14.5);
    ax.lineTo(15, 14.5);
    fill(p, ax, Qt::NoBrush, sharp(kInk));
}

void scanLine(QPainter &p)
{
    const QRectF field(1.5, 1.5, 13, 13);
    QLinearGradient g(field.topLeft(), field.bottomRight());
    g.setColorAt(0, QColor("#2b4fbf"));
    g.setColorAt(0.5, QColor("#47c0a0"));
    g.setColorAt(1, QColor("#f2c43a"));
    rect(p, field, g, sharp(kFrame));
    // Black under white leaves a 0.6-unit rim on both sides, so the line stands out against dark
    // and light parts of the field.
    line(p, {4, 12}, {12, 4}, pen(Qt::black, 2.2));
    line(p, {4, 12}, {12, 4}, pen(Qt::white, 1));
    disc(p, {4, 12}, 1.5, kRed, 0.6);
    disc(p, {12, 4}, 1.5, kRed, 0.6);
}

void scanTime(QPainter &p)
{
    axes(p);
    QPainterPath curve;
    curve.moveTo(2.5, 12.5);
    curve.cubicTo(5, 12.5, 5.5, 8, 8, 9);
    // The control points on both sides of (8, 9) are (5.5, 8) and (10.5, 10), each 2.5 across and
    // 1 down or up. Being opposite, they let the two pieces meet smoothly; move them as a pair.
    curve.cubicTo(10.5, 10, 11.5, 6, 14.5, 6.5);
    fill(p, curve, Qt::NoBrush, pen(kBlue, 1.2));
    p.setPen(pen(kInk, 0.8));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(6.5, 4.5), 3.3, 3.3);
    line(p, {6.5, 4.5}, {6.5, 2.4}, pen(kInk, 0.8));
    line(p, {6.5, 4.5}, {8, 5.3}, pen(kRed, 0.8));
}

void scanValue(QPainter &p)
{
    axes(p);
    QPainterPath curve;
    curve.moveTo(2.5, 12.5);
    curve.cubicTo(6, 13, 7, 2, 10, 3);
    curve.cubicTo(12, 3.8, 13, 9, 14.8, 10);
    fill(p, curve, Qt::NoBrush, pen(kBlue, 1.2));
    QPen dash = pen(kRed, 1, Qt::FlatCap);
    dash.setDashPattern({1.5, 1});
    line(p, {2, 6.5}, {15, 6.5}, dash);
    // These positions are fixed numbers, not computed from the curve, so a change to the curve or
    // the dashed level means moving them by hand.
    disc(p, {6.6, 6.5}, 1.3, kRed, 0);
    disc(p, {11.4, 6.5}, 1.3, kRed, 0);
}

void scanNonzero(QPainter &p)
{
    axes(p);
    const qreal heights[] = {0, 6, 0, 10, 4, 0, 8};
    for (int i = 0; i < 7; ++i) {
        const qreal x = 3 + i * 1.75;
        // Bars stand on y = 14, so a height of 10 starts at y 4. A zero gets a low grey stub from
        // 13.2 to 14 instead, which keeps its place in the row visible.
        if (heights[i] > 0)
            rect(p, QRectF(x, 14 - heights[i], 1.3, heights[i]), kGreen, Qt::NoPen);
        else
            rect(p, QRectF(x, 13.2, 1.3, 0.8), QColor("#b4bcc8"), Qt::NoPen);
    }
}

void commands(QPainter &p)
{
    const QRectF r(0.5, 1.5, 15, 13);
    p.setPen(pen(QColor("#14161a"), 1));
    p.setBrush(QColor("#2b3039"));
    p.drawRoundedRect(r, 1.2, 1.2);
    // The frame's outline covers 0 to 1 on the left and 1 to 2 at the top, so this strip begins
    // right inside it.
    rect(p, QRectF(1, 2, 14, 2), QColor("#5d6674"), Qt::NoPen);
    QPainterPath prompt;
    prompt.moveTo(3, 6.5);
    prompt.lineTo(5.7, 9);
    prompt.lineTo(3, 11.5);
    fill(p, prompt, Qt::NoBrush, pen(QColor("#62d66f"), 1.3));
    line(p, {7.5, 11.5}, {11.5, 11.5}, pen(Qt::white, 1.2, Qt::FlatCap));
}

// Tiles a right-triangle motif on a 2x2 board; mode 0 shows only the source cell,
// 1 repeats it, 2/3/4 mirror it across the vertical, horizontal or both axes.
Fn repeatMirror(int mode)
{
    return [mode](QPainter &p) {
        for (int i = 0; i < 4; ++i) {
            const int col = i % 2, row = i / 2;
            const QRectF cell(1.5 + col * 7, 1.5 + row * 7, 6, 6);
            rect(p, cell, QColor("#f4f6f9"), sharp(QColor("#a3abb7")));
            if (mode == 0 && i > 0)
                continue;
            // Only the second column or row is flipped, so the source cell is never changed. In
            // mode 4 the last cell is flipped both ways, which amounts to half a turn.
            const bool fx = (mode == 2 || mode == 4) && col == 1;
            const bool fy = (mode == 3 || mode == 4) && row == 1;
            p.save();
            // The motif is drawn around the origin, so after this shift a negative scale flips it
            // in place and does not push it out of its cell. The save and restore keep the shift
            // from adding up over the cells.
            p.translate(cell.center());
            p.scale(fx ? -1 : 1, fy ? -1 : 1);
            const QColor c = i == 0 ? kOrange : kBlue;
            fill(p, poly({{-2.4, -2.4}, {2.4, -2.4}, {-2.4, 2.4}}), c, pen(c.darker(150), 0.7));
            p.restore();
        }
    };
}

void fitSize(QPainter &p)
{
    QPen dash = sharp(kFrame);
    dash.setDashPattern({2, 1});
    p.setPen(dash);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(1.5, 1.5, 13, 13));
    // As wide as the frame but only 7 high, centred on y = 8: the picture fits by width and leaves
    // room above and below.
    const QRectF img(1.5, 4.5, 13, 7);
    rect(p, img, shade(img, kBlue), sharp(kBlue.darker(160)));
    arrow(p, {3, 8}, {13, 8}, Qt::white, 1.1, 2.6, true);
}

void setSize(QPainter &p)
{
    const QRectF r(4.5, 1.5, 10, 9);
    rect(p, r, shade(r, QColor("#a9c8ee"), 115), sharp(kFrame));
    const QColor c = kOrange.darker(120);
    // The two arrows repeat the rectangle's own extents, 4.5 to 14.5 across and 1.5 to 10.5 down.
    // Resizing r means changing them too.
    arrow(p, {4.5, 13.5}, {14.5, 13.5}, c, 0.9, 2.4, true);
    arrow(p, {1.5, 1.5}, {1.5, 10.5}, c, 0.9, 2.4, true);
}

void script(QPainter &p)
{
    page(p, QRectF(2.5, 0.5, 11, 15));
    const QColor cs[] = {QColor("#9b4fc2"), QColor("#2f74c0"), QColor("#2f74c0"), QColor("#3aa14a"),
                         QColor("#d6582f")};
    // Colours, starts and ends are read with the same index and the loop counts to 5, so all three
    // arrays need five entries. The differing starts imitate indented code.
    const qreal starts[] = {4.5, 6.5, 6.5, 4.5, 4.5};
    const qreal ends[] = {9.5, 11.5, 10, 8, 11.5};
    for (int i = 0; i < 5; ++i)
        line(p, {starts[i], 4.5 + i * 2.2}, {ends[i], 4.5 + i * 2.2}, pen(cs[i], 1, Qt::FlatCap));
}

Fn colourScale(std::vector<std::pair<qreal, QColor>> stops, bool banded = false)
{
    // The stops are copied into the function because it is called long after colourScale() has
    // returned.
    return [stops, banded](QPainter &p) {
        const QRectF bar(0.5, 3.5, 15, 9);
        if (banded) {
            // Bands span the full width so each lands on whole pixels at 16 px.
            const qreal w = 16.0 / stops.size();
            // Bands use just the order of the stops and ignore their positions. Eight colours give
            // bands 2 units wide.
            for (size_t i = 0; i < stops.size(); ++i)
                rect(p, QRectF(i * w, bar.top(), w, bar.height()), stops[i].second, Qt::NoPen);
        } else {
            QLinearGradient g(bar.topLeft(), bar.topRight());
            // Positions run from 0 at the left end to 1 at the right and have to stay in that
            // range, as QGradient requires.
            for (const auto &s : stops)
                g.setColorAt(s.first, s.second);
            rect(p, bar, g, Qt::NoPen);
        }
        // Drawn last, since the bands reach from 0 to 16 and the frame has to cover their
        // outermost columns.
        rect(p, bar, Qt::NoBrush, sharp(QColor("#3a3f47")));
    };
}

std::vector<std::pair<qreal, QColor>> evenly(std::initializer_list<const char *> names)
{
    std::vector<std::pair<qreal, QColor>> out;
    // Counts the gaps between colours: five names give 4 and so the positions 0, 0.25, 0.5, 0.75
    // and 1. A single name gives 0, which the test below turns into position 0 without dividing.
    // For an empty list the value is not used and the result is empty.
    const qreal n = qreal(names.size() - 1);
    qreal i = 0;
    for (const char *c : names)
        out.push_back({n > 0 ? i++ / n : 0, QColor(c)});
    return out;
}

// ---------------------------------------------------------------- mouse

Fn mouse(char button)
{
    return [button](QPainter &p) {
        // The tail comes first so that the body's outline covers the end where it meets the mouse
        // at (16, 3).
        QPainterPath tail;
        tail.moveTo(16, 3);
        tail.cubicTo(16, 0.5, 20, 2, 21, 0.2);
        fill(p, tail, Qt::NoBrush, pen(QColor("#3a4250"), 1.2));
        QPainterPath body;
        // A radius of 7.5 is half the width of 15, so the top and bottom are full half circles.
        body.addRoundedRect(QRectF(8.5, 3, 15, 27), 7.5, 7.5);
        fill(p, body, shade(body.boundingRect(), QColor("#d9dee6"), 115, 105), Qt::NoPen);
        // Stays empty for the middle button, in which case no side is highlighted and the wheel
        // takes the highlight instead.
        QPainterPath hot;
        if (button == 'l')
            hot.addRect(QRectF(0, 0, 16, 13));
        else if (button == 'r')
            hot.addRect(QRectF(16, 0, 16, 13));
        QLinearGradient g(0, 3, 0, 13);
        g.setColorAt(0, QColor("#ffb35c"));
        g.setColorAt(1, QColor("#ec6d0c"));
        if (!hot.isEmpty())
            fill(p, body.intersected(hot), g, Qt::NoPen);
        const QPen edge = pen(QColor("#3a4250"), 1.2);
        // The seams follow the highlight so that they cover its straight edges.
        line(p, {8.5, 13}, {23.5, 13}, edge);
        line(p, {16, 3}, {16, 13}, edge);
        fill(p, body, Qt::NoBrush, edge);
        // Both wheels are centred on x = 16. For 'm' it is larger and uses the same orange
        // gradient as the side buttons.
        const QRectF wheel = button == 'm' ? QRectF(13.8, 4.5, 4.4, 7.5) : QRectF(14.5, 5.5, 3, 5.5);
        p.setPen(edge);
        p.setBrush(button == 'm' ? QBrush(g) : QBrush(QColor("#5b6475")));
        p.drawRoundedRect(wheel, 1.5, 1.5);
    };
}

// Builds the full table that main works through. The size in a name is just text; the second value
// decides the pixels. Names have to be unique, because a repeated one would overwrite the earlier
// PNG and be listed twice. They also end up as resource paths, so renaming an entry changes the
// path used to load it.
std::vector<Icon> icons()
{
    // Made from the forward drawings, so a change to those carries over to these buttons.
    const Fn backward = mirrored(forward);
    const Fn firstStep = mirrored(lastStep);
    const Fn help = question;
    return {
        {"kestran_16", 16, logo},
        {"warning_64", 64, warning},
        {"critical_48", 48, critical},
        {"question_48", 48, question},
        {"information_48", 48, information},
        {"file_load", 16, folderOpen},
        {"refresh_24", 24, refresh},
        {"flip_24", 24, flip},
        {"cutting_XY_16", 16, cutting('z')},
        {"cutting_XZ_16", 16, cutting('y')},
        {"cutting_YZ_16", 16, cutting('x')},
        {"sbs_horizontal_16", 16, sideBySide(false)},
        {"sbs_vertical_16", 16, sideBySide(true)},
        {"small_x", 10, smallX},
        {"critical_16", 16, critical},
        {"backward_16", 16, backward},
        {"firststep_16", 16, firstStep},
        {"laststep_16", 16, lastStep},
        {"forward_16", 16, forward},
        {"pause_16", 16, pauseIcon},
        {"play_16", 16, play},
        {"stop_16", 16, stopIcon},
        {"arrow_up_16", 16, blockArrowIcon(true)},
        {"arrow_down_16", 16, blockArrowIcon(false)},
        {"font_16", 16, font},
        {"handbook_16", 16, handbook},
        {"quit_16", 16, quit},
        {"draw_point_16", 16, drawPoint},
        {"set_point_16", 16, setPoint},
        {"draw_line_16", 16, drawLine},
        {"cursor_16", 16, cursor},
        {"ok_16", 16, ok},
        {"preview_16", 16, preview},
        {"add_19", 19, plusMinus(true)},
        {"delete_19", 19, plusMinus(false)},
        {"tile_32", 32, tile, 32},
        {"cascade_32", 32, cascade, 32},
        {"grid_16", 16, grid},
        {"compare_16", 16, compare},
        {"vector_16", 16, vectorField},
        {"isoline_16", 16, isolines},
        {"export_16", 16, exportIcon},
        {"refresh_16", 16, refresh},
        {"help_16", 16, help},
        {"information_16", 16, information},
        {"close_16", 16, closeX},
        {"close_window_16", 16, closeWindow},
        {"close_all_window_16", 16, closeAllWindows},
        {"cube_16", 16, cube},
        {"ruler_16", 16, ruler},
        {"duplicate_16", 16, duplicate},
        {"customize_16", 16, customize},
        {"memory_16", 16, memory},
        {"infobox_16", 16, infobox},
        {"anchor_16", 16, anchor},
        {"zoom_16", 16, zoom},
        {"vertical_16", 16, doubleArrow(true)},
        {"horizontal_16", 16, doubleArrow(false)},
        {"border_bottom_16", 16, border(Edge::Bottom)},
        {"border_top_16", 16, border(Edge::Top)},
        {"border_left_16", 16, border(Edge::Left)},
        {"border_right_16", 16, border(Edge::Right)},
        {"border_horizontal_16", 16, border(Edge::Horizontal)},
        {"border_vertical_16", 16, border(Edge::Vertical)},
        {"border_ascending_16", 16, border(Edge::Ascending)},
        {"border_descending_16", 16, border(Edge::Descending)},
        {"color_16", 16, colourSwatches},
        {"color_fill_16", 16, colourFill},
        {"border_outline_16", 16, border(Edge::Outline)},
        {"minorring_16", 16, minorRing},
        {"scale_size_16", 16, scaleSize},
        {"scale_bar_32", 32, scaleBar, 32},
        {"points_lines_16", 16, pointsLines},
        {"scan_line_16", 16, scanLine},
        {"scan_time_16", 16, scanTime},
        {"scan_value_16", 16, scanValue},
        {"scan_nonzero_16", 16, scanNonzero},
        {"commands_16", 16, commands},
        {"repmir_0_16", 16, repeatMirror(0)},
        {"repmir_1_16", 16, repeatMirror(1)},
        {"repmir_2_16", 16, repeatMirror(2)},
        {"repmir_3_16", 16, repeatMirror(3)},
        {"repmir_4_16", 16, repeatMirror(4)},
        {"fit_size_16", 16, fitSize},
        {"set_size_16", 16, setSize},
        {"script_16", 16, script},
        {"record_16", 16, record},
        {"colorscale_16_1", 16, colourScale({{0, "#00008f"}, {0.125, "#0000ff"}, {0.375, "#00ffff"}, {0.5, "#80ff80"}, {0.625, "#ffff00"}, {0.875, "#ff0000"}, {1, "#800000"}})},
        {"colorscale_16_2", 16, colourScale(evenly({"#000000", "#ffffff"}))},
        {"colorscale_16_3", 16, colourScale({{0, "#000000"}, {0.375, "#e00000"}, {0.75, "#ffe000"}, {1, "#ffffff"}})},
        {"colorscale_16_4", 16, colourScale(evenly({"#00ffff", "#ff00ff"}))},
        {"colorscale_16_5", 16, colourScale(evenly({"#3b4cc0", "#f5f5f5", "#b40426"}))},
        {"colorscale_16_6", 16, colourScale(evenly({"#440154", "#3b528b", "#21918c", "#5ec962", "#fde725"}))},
        {"colorscale_16_7", 16, colourScale(evenly({"#f2faef", "#74c476", "#00441b"}))},
        {"colorscale_16_8", 16, colourScale(evenly({"#000000", "#c87f50", "#ffc77f"}))},
        {"colorscale_16_9", 16, colourScale(evenly({"#ff0000", "#ffff00", "#00ff00", "#00ffff", "#0000ff", "#8000ff"}))},
        {"colorscale_16_10", 16, colourScale(evenly({"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#bcbd22"}), true)},
        {"colorscale_16_11", 16, colourScale(evenly({"#1f3fbf", "#f2e030"}))},
        {"compare_32", 32, compare},
        {"compare_64", 64, compare},
        {"export_24", 24, exportIcon},
        {"export_32", 32, exportIcon},
        {"kestran_780", 780, logo},
        {"mouse_l", 32, mouse('l'), 32},
        {"mouse_m", 32, mouse('m'), 32},
        {"mouse_r", 32, mouse('r'), 32},
    };
}

} // namespace

// Renders the table one icon at a time, collecting a resource entry for each, and writes the list
// at the end. It returns 2 for wrong usage, 1 when a folder or file cannot be written and 0 on
// success, so a build step can stop on failure.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: iconmaker <output folder>\n");
        return 2;
    }
    // Runs on build machines without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is chosen in this constructor, so the variable has to be set before it.
    // A value already in the environment is kept.
    QGuiApplication app(argc, argv);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Also succeeds when the folder already exists, so repeated runs into the same place work.
    if (!out.mkpath(".")) {
        std::fprintf(stderr, "iconmaker: cannot create %s\n", argv[1]);
        return 1;
    }

    // The prefix "/" puts the images at the resource root, so ok_16 is reached as ":/ok_16.png".
    QString qrc = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
    for (const Icon &icon : icons()) {
        // The alpha channel is needed for transparent backgrounds and for the erasing step in
        // logo().
        QImage img(icon.size, icon.size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it has to be cleared before drawing.
        img.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is saved. It also gives each icon
            // a fresh state, so leftover pens and transforms do not carry over to the next one.
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            // The conversion prevents integer division: 24 / 16 would give 1 instead of 1.5, and
            // the 10-pixel icon would be scaled by 0 and vanish.
            p.scale(qreal(icon.size) / icon.grid, qreal(icon.size) / icon.grid);
            icon.draw(p);
        }
        const QString file = QString::fromLatin1(icon.name) + ".png";
        // The first failure ends the run. PNGs already written stay in the folder, but the
        // resource file is not touched.
        if (!img.save(out.filePath(file), "PNG")) {
            std::fprintf(stderr, "iconmaker: cannot write %s\n", qPrintable(out.filePath(file)));
            return 1;
        }
        // The name goes into the XML without escaping, so table names have to avoid characters
        // such as & and <.
        qrc += "  <file>" + file + "</file>\n";
    }
    qrc += "</qresource>\n</RCC>\n";

    // Written after the images, so a newly written list refers to files that were all saved in
    // this run.
    QFile f(out.filePath("kvkestran.qrc"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(qrc.toUtf8()) < 0) {
        std::fprintf(stderr, "iconmaker: cannot write the resource file\n");
        return 1;
    }
    return 0;
}
