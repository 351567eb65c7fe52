#pragma once
// The readout's label. A class of its own, so that the readout's accessible interface is
// the skin's (app/Accessibility.cpp) and not Qt's stock one for labels, which would read
// out every new text.
//
// It paints its text from a strip of the font's printable ASCII glyphs, rendered once,
// instead of laying out and shaping the text at every step of the banner: the pixels are
// the ones QLabel paints (the strip is rendered the same way), and what the strip cannot
// show exactly (another character, a font whose glyphs differ in width or leave their
// cells, rich text, another alignment) QLabel paints itself.
//
// UI thread only.

#include <QImage>
#include <QLabel>

class TReadoutLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Renders the strip for the current font and palette; false where it cannot stand in
    // for QLabel's painting.
    bool prepareStrip();
    // Where the strip's glyph for c begins, or -1 for none.
    int glyphAt(QChar c) const;

    QImage FStrip; // one cell per character from ' ' to '~'; null until rendered
    bool FStripUsable = false;
    bool FStripTried = false;
    int FCellWidth = 0; // every glyph's advance
    QList<bool> FExact; // per character: its glyph stays inside its cell
};
