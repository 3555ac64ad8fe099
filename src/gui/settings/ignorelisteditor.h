#pragma once

#include <QDialog>

namespace TWC {

// The dialog in which the user edits the ignore patterns. This least form is an empty dialog
// until the pattern table arrives; the General page opens it and it deletes itself on close.
class IgnoreListEditor : public QDialog
{
    Q_OBJECT

public:
    explicit IgnoreListEditor(QWidget *parent = nullptr);
};

} // namespace TWC
