// Stands for the header the broken source reaches.
#pragma once
