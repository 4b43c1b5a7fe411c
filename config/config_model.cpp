#include "config/config_model.h"

TConfig Config;
