#pragma once
// The per-user settings file.
