#include "shell/ui_scale.h"

float ui_scale = 1.0f;
