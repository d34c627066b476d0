/*
 * Declares the empty root type that Bridge derives from; includes nothing.
 */
#pragma once

struct Base {};
