#pragma once
// The primary monitor's content scale: every pixel size of the interface is multiplied by it.
// 1.0 until start-up reads the monitor.
extern float ui_scale;
