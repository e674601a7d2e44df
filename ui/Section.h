#pragma once

#include <QWidget>

class QToolButton;
class QVBoxLayout;

// One collapsible group of the group bar: a caption with an arrow that opens and closes the body
// below it. Several groups may be open at once.
class TSection : public QWidget {
    Q_OBJECT
public:
    TSection(const QString& caption, bool open, QWidget* parent = nullptr);

    QVBoxLayout* Body() const { return FBodyLayout; }
    QToolButton* Header() const { return FHeader; }
    bool IsOpen() const;
    void SetOpen(bool open);

private:
    QToolButton* FHeader;
    QWidget* FBody;
    QVBoxLayout* FBodyLayout;
};
