// The exported entry functions of libondra live here.
