module marloreference

go 1.21
