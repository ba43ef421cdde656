// Screen information for the application.
#pragma once

#include "app/frame/app_entry.h"

namespace zarn::host {

class RuntimeScreen final : public app::ScreenFacility {
public:
    QRect primaryGeometry() const override;
    QRect primaryAvailableGeometry() const override;
    qreal devicePixelRatio() const override;
};

} // namespace zarn::host
