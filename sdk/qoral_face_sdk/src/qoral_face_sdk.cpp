// The five exported C functions of the in-house face library live here.
