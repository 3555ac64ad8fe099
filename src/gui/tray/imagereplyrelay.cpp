#include "tray/imagereplyrelay.h"

#include "moc_imagereplyrelay.cpp"
