#pragma once
#include "store/other.h"
#include "app/window_state.h"
