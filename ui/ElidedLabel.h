#pragma once

#include <QLabel>
#include <QString>

// A one-line label that takes the width its layout gives it and elides the rest, so a long text
// never widens the window or pushes its neighbours aside. The tooltip holds the whole text.
class TElidedLabel : public QLabel {
public:
    explicit TElidedLabel(QWidget* parent = nullptr);

    void SetFullText(const QString& text);
    // The whole text, before eliding.
    QString FullText() const { return FFullText; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Elide();

    QString FFullText;
};
