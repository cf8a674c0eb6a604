#include <vector>
#include <QWidget>
#include "tavri/types.h"
