#include "config_model.h"

TConfig Config;
