#include "ofd/ofd_path_data.h"

#include <QtMath>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace xh::ofd {
namespace {

// Appends the SVG-style elliptical arc from `from` to `to` as cubic curves.
void arcTo(QPainterPath& path, QPointF from, double rx, double ry, double angleDeg, bool large, bool sweep, QPointF to) {
    if (rx == 0 || ry == 0 || from == to) {
        path.lineTo(to);
        return;
    }
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    double phi = qDegreesToRadians(angleDeg);
    double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    double dx = (from.x() - to.x()) / 2, dy = (from.y() - to.y()) / 2;
    double x1p = cosPhi * dx + sinPhi * dy;
    double y1p = -sinPhi * dx + cosPhi * dy;
    double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
    double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    double coef = den == 0 ? 0 : std::sqrt(std::max(0.0, num / den));
    if (large == sweep) coef = -coef;
    double cxp = coef * rx * y1p / ry;
    double cyp = -coef * ry * x1p / rx;
    double cx = cosPhi * cxp - sinPhi * cyp + (from.x() + to.x()) / 2;
    double cy = sinPhi * cxp + cosPhi * cyp + (from.y() + to.y()) / 2;
    auto angle = [](double ux, double uy, double vx, double vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    double theta1 = angle(1, 0, (x1p - cxp) / rx, (y1p - cyp) / ry);
    double delta = angle((x1p - cxp) / rx, (y1p - cyp) / ry, (-x1p - cxp) / rx, (-y1p - cyp) / ry);
    if (!sweep && delta > 0) delta -= 2 * M_PI;
    if (sweep && delta < 0) delta += 2 * M_PI;
    int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (M_PI / 2))));
    double step = delta / segments;
    double t = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < segments; ++i) {
        double a1 = theta1 + i * step, a2 = a1 + step;
        double c1x = std::cos(a1) - t * std::sin(a1), c1y = std::sin(a1) + t * std::cos(a1);
        double c2x = std::cos(a2) + t * std::sin(a2), c2y = std::sin(a2) - t * std::cos(a2);
        auto map = [&](double ux, double uy) {
            double x = rx * ux, y = ry * uy;
            return QPointF(cosPhi * x - sinPhi * y + cx, sinPhi * x + cosPhi * y + cy);
        };
        QPointF end = i == segments - 1 ? to : map(std::cos(a2), std::sin(a2));
        path.cubicTo(map(c1x, c1y), map(c2x, c2y), end);
    }
}

}  // namespace

QPainterPath parsePathData(const std::string& data) {
    QPainterPath path;
    // OFD's default rule is non-zero; Qt's is even-odd.
    path.setFillRule(Qt::WindingFill);
    std::vector<std::string> tokens;
    {
        std::string cur;
        for (char c : data) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') {
                if (!cur.empty()) tokens.push_back(std::move(cur)), cur.clear();
            } else {
                cur += c;
            }
        }
        if (!cur.empty()) tokens.push_back(std::move(cur));
    }
    std::size_t i = 0;
    auto numbers = [&](int n, double* out) {
        if (i + static_cast<std::size_t>(n) > tokens.size()) return false;
        for (int k = 0; k < n; ++k) {
            char* end = nullptr;
            const std::string& t = tokens[i + static_cast<std::size_t>(k)];
            out[k] = std::strtod(t.c_str(), &end);
            if (end == t.c_str() || !std::isfinite(out[k]) || std::fabs(out[k]) > 1e6) return false;
        }
        i += static_cast<std::size_t>(n);
        return true;
    };
    bool started = false;
    while (i < tokens.size()) {
        const std::string& cmd = tokens[i++];
        double v[7];
        if (cmd == "S" || cmd == "M") {
            if (!numbers(2, v)) break;
            path.moveTo(v[0], v[1]);
            started = true;
        } else if (cmd == "L") {
            if (!numbers(2, v)) break;
            if (!started) path.moveTo(0, 0), started = true;
            path.lineTo(v[0], v[1]);
        } else if (cmd == "Q") {
            if (!numbers(4, v)) break;
            if (!started) path.moveTo(0, 0), started = true;
            path.quadTo(v[0], v[1], v[2], v[3]);
        } else if (cmd == "B") {
            if (!numbers(6, v)) break;
            if (!started) path.moveTo(0, 0), started = true;
            path.cubicTo(v[0], v[1], v[2], v[3], v[4], v[5]);
        } else if (cmd == "A") {
            if (!numbers(7, v)) break;
            if (!started) path.moveTo(0, 0), started = true;
            arcTo(path, path.currentPosition(), v[0], v[1], v[2], v[3] != 0, v[4] != 0, QPointF(v[5], v[6]));
        } else if (cmd == "C") {
            path.closeSubpath();
        } else {
            break;
        }
    }
    return path;
}

std::vector<double> expandDeltas(const std::string& text) {
    std::vector<double> out;
    std::vector<std::string> tokens;
    std::string cur;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!cur.empty()) tokens.push_back(std::move(cur)), cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) tokens.push_back(std::move(cur));
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] == "g") {
            if (i + 2 >= tokens.size()) break;
            long count = std::strtol(tokens[i + 1].c_str(), nullptr, 10);
            double value = std::strtod(tokens[i + 2].c_str(), nullptr);
            // A count beyond any real text line is damage; cap it.
            count = std::clamp(count, 0L, 100000L);
            if (!std::isfinite(value)) value = 0;
            out.insert(out.end(), static_cast<std::size_t>(count), value);
            i += 2;
        } else {
            double v = std::strtod(tokens[i].c_str(), nullptr);
            out.push_back(std::isfinite(v) ? v : 0);
        }
    }
    return out;
}

}  // namespace xh::ofd
