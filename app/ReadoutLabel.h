#pragma once
// The readout's label. A class of its own, so that the readout's accessible interface is
// the skin's (app/Accessibility.cpp) and not Qt's stock one for labels, which would read
// out every new text.
//
// UI thread only.

#include <QLabel>

class TReadoutLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
};
