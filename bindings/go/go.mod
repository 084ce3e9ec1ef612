module credstore.example/credstore

go 1.19
