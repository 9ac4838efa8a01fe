#include "VivirovVizivurad/Views/App/Layout/GlassPanel.h"

#include <QPainter>

#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {

GlassPanel::GlassPanel(Material material, Blending blending, QWidget* parent)
    : QWidget(parent), material_(material), blending_(blending) {
    setAttribute(Qt::WA_StyledBackground, false);
}

void GlassPanel::setMaterial(Material material, Blending blending) {
    material_ = material;
    blending_ = blending;
    update();
}

QColor GlassPanel::fill(Material material, const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    // A light window's side panels step down only a shade: the accent, which
    // titles and the current route are written in, must still read on them.
    const bool light = ViewPaint::lightGround(palette);
    switch (material) {
    case Material::sidebar: return window.darker(light ? 102 : 108);
    case Material::hudWindow: return window.darker(light ? 104 : 115);
    case Material::underWindowBackground: return window;
    }
    return window;
}

void GlassPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), fill(material_, palette()));
}

} // namespace vivirov
