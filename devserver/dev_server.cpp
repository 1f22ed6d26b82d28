#include "dev_server.h"
