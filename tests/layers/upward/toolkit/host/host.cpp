#include <QtGui/QImage>
#include "tavri/types.h"
