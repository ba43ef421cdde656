#include "app/core/state/cell.h"
