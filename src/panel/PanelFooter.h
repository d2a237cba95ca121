#pragma once

#include "panel/PanelSymbols.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

struct PanelStyle;

// The panel's footer: the key hints (a keycap and what the key does), the last one at the right edge.
class PanelFooter : public QWidget {
    Q_OBJECT

  public:
    struct KeyHint {
        QString keys;                               // the keycap's text, when it has no symbol
        std::optional<PanelSymbols::Symbol> symbol; // a keycap drawn as a symbol
        QString action;
    };

    PanelFooter(const PanelStyle& style, PanelSymbols& symbols, QWidget* parent = nullptr);

    static QList<KeyHint> hints();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const PanelStyle& m_style;
    PanelSymbols& m_symbols;
};
