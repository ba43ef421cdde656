// The application's root view: every screen is built inside it.
#pragma once

#include <QWidget>

namespace zarn::app {

class ZarnApp : public QWidget {
    Q_OBJECT

public:
    explicit ZarnApp(QWidget *parent = nullptr);
};

} // namespace zarn::app
