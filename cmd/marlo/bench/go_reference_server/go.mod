module marloreference

go 1.21

require marlopeer v0.0.0

replace marlopeer => ../../test/go_peer
