// placeholder until the creation code lands
#include "dom/dom.h"
extern "C" void domModuleInitialize(void) {}
